-- pg_temp.timed(q, passes): the best time of passes runs of query q, in
-- milliseconds, and its one value. Included by the benchmarks' SQL.
CREATE FUNCTION pg_temp.timed(q text, passes integer DEFAULT 3, OUT ms float8, OUT value numeric)
LANGUAGE plpgsql AS $$
DECLARE
  t0 timestamptz;
BEGIN
  ms := 'infinity';
  FOR pass IN 1 .. passes LOOP
    t0 := clock_timestamp();
    EXECUTE q INTO value;
    ms := least(ms, extract(epoch FROM clock_timestamp() - t0) * 1000);
  END LOOP;
END $$;
