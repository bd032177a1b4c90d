-- Merging and coverage of the one million genome-like intervals:
-- iint_merge_agg and iint_coverage_agg against range_agg over int4range
-- (stored, and cast from int_interval), without workers; then the two
-- aggregates with up to four workers. Best of three runs, milliseconds.
SET client_min_messages = warning;
SET jit = off;
CREATE FUNCTION pg_temp.best(q text, OUT ms float8, OUT value numeric) LANGUAGE plpgsql AS $$
DECLARE
  t0 timestamptz;
BEGIN
  ms := 'infinity';
  FOR pass IN 1 .. 3 LOOP
    t0 := clock_timestamp();
    EXECUTE q INTO value;
    ms := least(ms, extract(epoch FROM clock_timestamp() - t0) * 1000);
  END LOOP;
END $$;
CREATE TEMP TABLE merge_result (measure text, workers int, ms float8, value numeric);
SET max_parallel_workers_per_gather = 0;
INSERT INTO merge_result SELECT 'iint_merge_agg: merged intervals', 0, *
  FROM pg_temp.best('SELECT cardinality(iint_merge_agg(v)) FROM bench_iint');
INSERT INTO merge_result SELECT 'range_agg(int4range): merged ranges', 0, *
  FROM pg_temp.best('SELECT count(*) FROM unnest((SELECT range_agg(v) FROM bench_range))');
INSERT INTO merge_result SELECT 'range_agg(v::int4range): merged ranges', 0, *
  FROM pg_temp.best('SELECT count(*) FROM unnest((SELECT range_agg(v::int4range) FROM bench_iint))');
INSERT INTO merge_result SELECT 'iint_coverage_agg: bases covered', 0, *
  FROM pg_temp.best('SELECT iint_coverage_agg(v) FROM bench_iint');
INSERT INTO merge_result SELECT 'range_agg(int4range): bases covered', 0, *
  FROM pg_temp.best('SELECT sum(upper(r) - lower(r)) FROM unnest((SELECT range_agg(v) FROM bench_range)) AS r');
SET max_parallel_workers_per_gather = 4;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
INSERT INTO merge_result SELECT 'iint_merge_agg: merged intervals', 4, *
  FROM pg_temp.best('SELECT cardinality(iint_merge_agg(v)) FROM bench_iint');
INSERT INTO merge_result SELECT 'iint_coverage_agg: bases covered', 4, *
  FROM pg_temp.best('SELECT iint_coverage_agg(v) FROM bench_iint');
\pset format aligned
\pset tuples_only off
\echo
\echo Merging 1,000,000 intervals (ms, best of three; ratio to range_agg over stored int4range):
SELECT measure, workers, round(ms::numeric, 1) AS ms,
       round((ms / (SELECT m.ms FROM merge_result AS m
                    WHERE m.measure LIKE 'range_agg(int4range)%'
                      AND split_part(m.measure, ':', 2) = split_part(r.measure, ':', 2)))::numeric, 2)
         AS ratio,
       value
FROM merge_result AS r;
