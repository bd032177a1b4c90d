-- Server side of the batch benchmark: reads searched one call per read,
-- as one batch and as batches spread over parallel workers, beside one
-- long query of the same tree, as "# batch.NAME = VALUE" lines (best of
-- :runs runs, seconds). The reads are those of the file :readstxt, one a
-- line.
\set ON_ERROR_STOP 1
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
\i bench/timed.sql

\set kleb1 `cat "$SEQMORA_DATA/kleb1.seq"`
\set kleb2 `cat "$SEQMORA_DATA/kleb2.seq"`
DROP TABLE IF EXISTS bench_batch_tree, bench_batch_reads, bench_batch_one, bench_batch_rows;
CREATE TABLE bench_batch_tree AS SELECT stree_build(:'kleb1') AS tree, :'kleb2'::text AS longquery;
CREATE TABLE bench_batch_reads (i serial PRIMARY KEY, seq text);
COPY bench_batch_reads (seq) FROM :'readstxt';
CREATE TABLE bench_batch_one AS SELECT array_agg(seq ORDER BY i) AS reads FROM bench_batch_reads;
-- 1,000 reads a row, for parallel plans.
-- 200 rows would fill one page, which one worker would take alone, and
-- the planner's own pick for them is one worker.
CREATE TABLE bench_batch_rows WITH (fillfactor = 10, parallel_workers = 4) AS
SELECT (i - 1) / 1000 AS b, array_agg(seq ORDER BY i) AS reads FROM bench_batch_reads GROUP BY 1;
ANALYZE bench_batch_tree, bench_batch_reads, bench_batch_one, bench_batch_rows;

-- The statements timed, by name; %s is the choice of strands.
CREATE TEMP TABLE statements (name text, statement text, passes int);
INSERT INTO statements
SELECT s.strands || '.' || w.name, format(w.statement, s.strands), CASE WHEN w.name LIKE 'oneread%' THEN 300 ELSE :runs END
FROM (VALUES ('forward'), ('both')) AS s(strands),
     (VALUES
       ('long', $$SELECT count(*) FROM bench_batch_tree AS t, stree_matches(t.tree, t.longquery, 'maxmatch', %L, 20) AS m$$),
       ('batch', $$SELECT count(*) FROM bench_batch_tree AS t, bench_batch_one AS b, stree_matches(t.tree, b.reads, 'maxmatch', %L, 20) AS m$$),
       ('perread', $$SELECT count(*) FROM bench_batch_tree AS t, (SELECT seq FROM bench_batch_reads WHERE i <= 20000) AS r, stree_matches(t.tree, r.seq, 'maxmatch', %L, 20) AS m$$),
       ('oneread', $$SELECT count(*) FROM bench_batch_tree AS t, (SELECT seq FROM bench_batch_reads WHERE i = 1) AS r, stree_matches(t.tree, r.seq, 'maxmatch', %L, 20) AS m$$),
       ('onereadbatch', $$SELECT count(*) FROM bench_batch_tree AS t, (SELECT ARRAY[seq] AS reads FROM bench_batch_reads WHERE i = 1) AS r, stree_matches(t.tree, r.reads, 'maxmatch', %L, 20) AS m$$),
       ('parallel', $$SELECT count(*) FROM bench_batch_tree AS t, bench_batch_rows AS b, LATERAL stree_matches(t.tree, b.reads, 'maxmatch', %L, 20) AS m$$)) AS w(name, statement);

-- The tree is fetched and cached once before any timing.
SELECT count(*) > 0 AS warm FROM bench_batch_tree AS t, stree_matches(t.tree, 'acgtacgtacgtacgtacgtacgt') AS m;

\pset format unaligned
\pset tuples_only on
SET seqmora.search_threads = :threads;
SET max_parallel_workers_per_gather = 7;
SELECT l.line
FROM statements, LATERAL pg_temp.timed(statement, passes) AS p,
     LATERAL (VALUES (format('# batch.%s.t%s = %s', name, :threads, round((p.ms / 1000)::numeric, 6))),
                     (format('# batch.%s.t%s.rows = %s', name, :threads, p.value))) AS l(line)
WHERE name NOT LIKE '%.parallel';

-- Batches as rows, spread over four workers (threads inside a worker: 1).
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET max_parallel_workers_per_gather = 4;
SELECT l.line
FROM statements, LATERAL pg_temp.timed(statement, passes) AS p,
     LATERAL (VALUES (format('# batch.%s.t%s = %s', name, :threads, round((p.ms / 1000)::numeric, 6))),
                     (format('# batch.%s.t%s.rows = %s', name, :threads, p.value))) AS l(line)
WHERE name LIKE '%.parallel' AND :threads = 1;
