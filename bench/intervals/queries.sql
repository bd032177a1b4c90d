SET client_min_messages = warning;
SET maintenance_work_mem = '256MB';
SET max_parallel_workers_per_gather = 0;
-- With sequential scans disabled every plan costs enough to be compiled
-- by the JIT, which would add a fixed 50 to 150 ms to each timing.
SET jit = off;
SET enable_seqscan = off;
-- The other sort orders: the functions of the benchmark's library
-- (gistorders.cpp), each with the split that halves entries in the order
-- they come.
CREATE FUNCTION pg_temp.module() RETURNS text LANGUAGE sql AS $$ SELECT '$libdir/gistorders' $$;
DO $$
DECLARE
  o text;
BEGIN
  EXECUTE format('CREATE FUNCTION bench_split(internal, internal) RETURNS internal
                  AS %L, %L LANGUAGE C STRICT', pg_temp.module(), 'g_iint_picksplit_halves');
  FOREACH o IN ARRAY ARRAY['low', 'centre', 'hilbert'] LOOP
    EXECUTE format('CREATE FUNCTION bench_sort_%s(internal) RETURNS void AS %L, %L LANGUAGE C STRICT',
                   o, pg_temp.module(), 'g_iint_sortsupport_' || o);
    EXECUTE format('CREATE OPERATOR CLASS bench_%s_ops FOR TYPE int_interval USING gist AS
      OPERATOR 3 &&,
      OPERATOR 15 <-> (int_interval, int_interval) FOR ORDER BY integer_ops,
      OPERATOR 31 <-> (int_interval, integer) FOR ORDER BY integer_ops,
      FUNCTION 1 g_iint_consistent(internal, int_interval, smallint, oid, internal),
      FUNCTION 2 g_iint_union(internal, internal),
      FUNCTION 5 g_iint_penalty(internal, internal, internal),
      FUNCTION 6 bench_split(internal, internal),
      FUNCTION 7 g_iint_same(int_interval, int_interval, internal),
      FUNCTION 8 g_iint_distance(internal, int_interval, smallint, oid, internal),
      FUNCTION 11 bench_sort_%s(internal)', o, o);
  END LOOP;
END $$;

\ir ../timed.sql
-- Index pages a query reads: shared buffers hit or read by its plan.
CREATE FUNCTION pg_temp.pages(q text) RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  plan json;
BEGIN
  EXECUTE 'EXPLAIN (ANALYZE, BUFFERS, TIMING OFF, FORMAT JSON) ' || q INTO plan;
  RETURN (plan -> 0 -> 'Plan' ->> 'Shared Hit Blocks')::bigint
       + (plan -> 0 -> 'Plan' ->> 'Shared Read Blocks')::bigint;
END $$;
CREATE TEMP TABLE result (kind text, measure text, ms float8, value numeric);
-- Builds the GiST index of a table with an operator class and runs the
-- overlap queries on it (the join only on the genome-like intervals) and,
-- for int_interval, the nearest searches. Results are recorded under
-- kind, measures with a prefix.
CREATE FUNCTION pg_temp.run(kind text, prefix text, tbl text, opclass text, win text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  t0 timestamptz := clock_timestamp();
  counts text := format('SELECT sum((SELECT count(*) FROM %I AS b WHERE b.v && %s))
                         FROM bench_win AS w', tbl, win);
  knn text := 'SELECT sum((SELECT sum(d) FROM (SELECT v <-> w.low AS d FROM ' || tbl ||
              ' ORDER BY v <-> w.low LIMIT 10) AS s)) FROM bench_win AS w WHERE w.id <= %s';
BEGIN
  EXECUTE format('CREATE INDEX bench_gist ON %I USING gist (v %s)', tbl, opclass);
  INSERT INTO result VALUES (kind, prefix || 'build', extract(epoch FROM clock_timestamp() - t0) * 1000,
                             pg_relation_size('bench_gist'));
  INSERT INTO result SELECT kind, prefix || 'counts', * FROM pg_temp.timed(counts);
  INSERT INTO result VALUES (kind, prefix || 'counts pages', NULL, pg_temp.pages(counts));
  IF prefix = '' THEN
    INSERT INTO result SELECT kind, 'join', * FROM pg_temp.timed(format(
      'SELECT count(*) FROM bench_feat AS w JOIN %I AS b ON b.v && %s', tbl, win));
  END IF;
  IF tbl <> 'bench_range' THEN
    INSERT INTO result SELECT kind, prefix || 'knn', * FROM pg_temp.timed(format(knn, 2000));
    INSERT INTO result VALUES (kind, prefix || 'knn pages', NULL, pg_temp.pages(format(knn, 2000)));
  END IF;
  IF tbl = 'bench_iint' THEN
    INSERT INTO result SELECT kind, 'knn200', * FROM pg_temp.timed(format(knn, 200));
    INSERT INTO result SELECT kind, 'reads', * FROM pg_temp.timed(
      'SELECT sum(n.d) FROM bench_reads AS r,
         LATERAL (SELECT v <-> r.span AS d FROM bench_iint ORDER BY v <-> r.span LIMIT 1) AS n');
  END IF;
  DROP INDEX bench_gist;
END $$;
SELECT pg_temp.run('int4range', '', 'bench_range', '', 'int4range(w.low, w.high, ''[]'')');
-- btree_gist on the two bounds as integer columns, the same overlaps.
CREATE EXTENSION IF NOT EXISTS btree_gist;
CREATE FUNCTION pg_temp.run_pair() RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  t0 timestamptz := clock_timestamp();
  counts text := 'SELECT sum((SELECT count(*) FROM bench_pair AS b
                              WHERE b.low <= w.high AND b.high >= w.low)) FROM bench_win AS w';
BEGIN
  CREATE INDEX bench_gist ON bench_pair USING gist (low, high);
  INSERT INTO result VALUES ('btree_gist', 'build', extract(epoch FROM clock_timestamp() - t0) * 1000,
                             pg_relation_size('bench_gist'));
  INSERT INTO result SELECT 'btree_gist', 'counts', * FROM pg_temp.timed(counts);
  INSERT INTO result VALUES ('btree_gist', 'counts pages', NULL, pg_temp.pages(counts));
  INSERT INTO result SELECT 'btree_gist', 'join', * FROM pg_temp.timed(
    'SELECT count(*) FROM bench_feat AS w JOIN bench_pair AS b ON b.low <= w.high AND b.high >= w.low');
  DROP INDEX bench_gist;
END $$;
SELECT pg_temp.run_pair();
SELECT pg_temp.run(o, p, t, CASE o WHEN 'z-order' THEN '' ELSE 'bench_' || o || '_ops' END,
                   'intpair_to_iint(w.low, w.high)')
FROM (VALUES ('', 'bench_iint'), ('wide ', 'bench_wide')) AS d(p, t),
     unnest(ARRAY['z-order', 'low', 'centre', 'hilbert']) AS o;
-- The same 200 nearest searches by sequential scan, once.
SET enable_seqscan = on;
SET enable_indexscan = off;
SET enable_bitmapscan = off;
INSERT INTO result SELECT 'seq scan', 'knn200', extract(epoch FROM clock_timestamp() - t0) * 1000, s
FROM (SELECT clock_timestamp() AS t0) AS c,
     LATERAL (SELECT sum((SELECT sum(d) FROM (SELECT v <-> w.low AS d FROM bench_iint
              ORDER BY v <-> w.low LIMIT 10) AS s)) AS s FROM bench_win AS w WHERE w.id <= 200) AS q;
RESET enable_seqscan;
RESET enable_indexscan;
RESET enable_bitmapscan;

\pset format aligned
\pset tuples_only off
\pset footer off
\echo
\echo int_interval (each sort order of the sorted build) against int4range '[]', 1,000,000 intervals:
\echo value, and in brackets its ratio to int4range
-- One cell: the value and its ratio to int4range's.
CREATE FUNCTION pg_temp.cell(v float8, base float8, digits int) RETURNS text LANGUAGE sql AS
  $$ SELECT round(v::numeric, digits) || ' (' || to_char(v / base, 'FM990.00') || ')' $$;
WITH m(measure, label, digits, target) AS (VALUES
  ('build', 'GiST build (ms)', 0, '<= 0.40'),
  ('size', 'GiST size (MB)', 1, '<= 0.70'),
  ('counts', '2,000 overlap counts (ms)', 0, '<= 0.50'),
  ('counts pages', 'index pages read by them', 0, ''),
  ('join', 'join of 100,000 features (ms)', 0, '<= 0.50'),
  ('rows', 'rows counted and joined', 0, '= 1.00')),
v AS (
  SELECT kind, measure, coalesce(ms, value) AS x FROM result
  WHERE measure IN ('build', 'counts', 'counts pages', 'join')
  UNION ALL SELECT kind, 'size', value / 1048576.0 FROM result WHERE measure = 'build'
  UNION ALL SELECT kind, 'rows', sum(value) FROM result WHERE measure IN ('counts', 'join') GROUP BY kind)
SELECT m.label AS measure, round(b.x::numeric, m.digits) AS "int4range '[]'",
       pg_temp.cell(p.x, b.x, m.digits) AS "btree_gist (low, high)",
       pg_temp.cell(z.x, b.x, m.digits) AS "z-order (default)",
       to_char(z.x / p.x, 'FM990.00') AS "z-order / btree_gist",
       pg_temp.cell(l.x, b.x, m.digits) AS low, pg_temp.cell(c.x, b.x, m.digits) AS centre,
       pg_temp.cell(h.x, b.x, m.digits) AS hilbert, m.target
FROM m
JOIN v AS b ON b.kind = 'int4range' AND b.measure = m.measure
JOIN v AS p ON p.kind = 'btree_gist' AND p.measure = m.measure
JOIN v AS z ON z.kind = 'z-order' AND z.measure = m.measure
JOIN v AS l ON l.kind = 'low' AND l.measure = m.measure
JOIN v AS c ON c.kind = 'centre' AND c.measure = m.measure
JOIN v AS h ON h.kind = 'hilbert' AND h.measure = m.measure
ORDER BY array_position(ARRAY['build', 'size', 'counts', 'counts pages', 'join', 'rows'],
                        m.measure);

\echo
\echo Nearest features through the index, per sort order (ms):
SELECT r.kind AS "sort order",
       round(k.ms) AS "2,000 ten-nearest",
       kp.value AS "pages read",
       round(k2.ms) AS "first 200",
       round(s.ms) AS "first 200, seq scan",
       to_char(k2.ms / s.ms, 'FM990.0000') AS "index / seq",
       k2.value = s.value AS "same distances",
       round(r.ms) AS "nearest of 100,000 reads",
       round((r.ms * 1000 / 100000)::numeric, 1) AS "us per read"
FROM result AS r
JOIN result AS k ON k.kind = r.kind AND k.measure = 'knn'
JOIN result AS kp ON kp.kind = r.kind AND kp.measure = 'knn pages'
JOIN result AS k2 ON k2.kind = r.kind AND k2.measure = 'knn200'
JOIN result AS s ON s.kind = 'seq scan' AND s.measure = 'knn200'
WHERE r.measure = 'reads'
ORDER BY array_position(ARRAY['z-order', 'low', 'centre', 'hilbert'], r.kind);

\echo
\echo Lengths log-uniform in 10 .. 10,000,000 (1,000,000 intervals), per sort order:
SELECT b.kind AS "sort order", round(b.ms) AS "build (ms)",
       round(c.ms) AS "2,000 overlap counts (ms)", cp.value AS "pages read",
       c.value AS "rows counted",
       round(k.ms) AS "2,000 ten-nearest (ms)", kp.value AS "pages read "
FROM result AS b
JOIN result AS c ON c.kind = b.kind AND c.measure = 'wide counts'
JOIN result AS cp ON cp.kind = b.kind AND cp.measure = 'wide counts pages'
JOIN result AS k ON k.kind = b.kind AND k.measure = 'wide knn'
JOIN result AS kp ON kp.kind = b.kind AND kp.measure = 'wide knn pages'
WHERE b.measure = 'wide build'
ORDER BY array_position(ARRAY['z-order', 'low', 'centre', 'hilbert'], b.kind);
DROP OPERATOR FAMILY bench_low_ops USING gist;
DROP OPERATOR FAMILY bench_centre_ops USING gist;
DROP OPERATOR FAMILY bench_hilbert_ops USING gist;
DROP FUNCTION bench_sort_low(internal), bench_sort_centre(internal), bench_sort_hilbert(internal),
  bench_split(internal, internal);
