-- Merging and coverage of one million intervals: iint_merge_agg and
-- iint_coverage_agg against range_agg over int4range (stored, and cast
-- from int_interval), without workers, and the two aggregates with up
-- to four workers. Two sets: the genome-like intervals of load.sql,
-- which cover the axis almost whole and merge into few, and intervals
-- of 10 .. 1,000 bases, which merge into several hundred thousand.
-- Best of three runs, milliseconds.
SET client_min_messages = warning;
SET jit = off;
SELECT setseed(0.42) \g /dev/null
CREATE TEMP TABLE merge_short AS
SELECT intpair_to_iint(s, s + len - 1) AS v
FROM (SELECT floor(random() * 250000001)::int AS s,
             floor(exp(ln(10) + random() * ln(100)))::int AS len
      FROM generate_series(1, 1000000)) AS g;
CREATE TEMP TABLE merge_short_range AS SELECT v::int4range AS v FROM merge_short;
ANALYZE merge_short, merge_short_range;
\ir ../timed.sql
CREATE TEMP TABLE merge_result (lengths text, measure text, method text, workers int,
                                ms float8, value numeric);
-- Runs the merge and coverage queries on the interval table iint and
-- the range table range; the stored-range figures come first, to be the
-- ratios' base.
CREATE FUNCTION pg_temp.run(lengths text, iint text, range text, workers int) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  EXECUTE format('SET max_parallel_workers_per_gather = %s', workers);
  IF workers = 0 THEN
    INSERT INTO merge_result SELECT lengths, 'merge', 'range_agg(int4range)', 0, * FROM pg_temp.timed(
      format('SELECT count(*) FROM unnest((SELECT range_agg(v) FROM %I))', range));
    INSERT INTO merge_result SELECT lengths, 'merge', 'range_agg(v::int4range)', 0, * FROM pg_temp.timed(
      format('SELECT count(*) FROM unnest((SELECT range_agg(v::int4range) FROM %I))', iint));
    INSERT INTO merge_result SELECT lengths, 'coverage', 'range_agg(int4range)', 0, * FROM pg_temp.timed(
      format('SELECT sum(upper(r) - lower(r)) FROM unnest((SELECT range_agg(v) FROM %I)) AS r', range));
  END IF;
  INSERT INTO merge_result SELECT lengths, 'merge', 'iint_merge_agg', workers, * FROM pg_temp.timed(
    format('SELECT cardinality(iint_merge_agg(v)) FROM %I', iint));
  INSERT INTO merge_result SELECT lengths, 'coverage', 'iint_coverage_agg', workers, * FROM pg_temp.timed(
    format('SELECT iint_coverage_agg(v) FROM %I', iint));
END $$;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SELECT pg_temp.run('10 .. 100,000', 'bench_iint', 'bench_range', 0),
       pg_temp.run('10 .. 100,000', 'bench_iint', 'bench_range', 4),
       pg_temp.run('10 .. 1,000', 'merge_short', 'merge_short_range', 0),
       pg_temp.run('10 .. 1,000', 'merge_short', 'merge_short_range', 4) \g /dev/null
\pset format aligned
\pset tuples_only off
\echo
\echo Merging 1,000,000 intervals (ms, best of three; ratio to range_agg over stored int4range);
\echo value: merged intervals or bases covered
SELECT lengths, measure, method, workers, round(ms::numeric, 1) AS ms,
       round((ms / (SELECT b.ms FROM merge_result AS b
                    WHERE b.lengths = r.lengths AND b.measure = r.measure
                      AND b.method = 'range_agg(int4range)'))::numeric, 2) AS ratio,
       value
FROM merge_result AS r;
