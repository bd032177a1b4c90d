-- Features per chromosome. One million genome-like features over 24
-- chromosomes of 10,416,667 bases (the density of load.sql's intervals),
-- stored as a file lists them (by chromosome, then start), indexed by
-- gist (chrom gist_chrom_ops, span); against the same features laid end
-- to end on one chromosome with gist (span), where the same windows,
-- moved alike, find the same features; against btree_gist's
-- gist (chrom, span); in a table partitioned by chromosome with
-- gist (span) on each partition, with and without INCLUDE (chrom); and
-- through the expression index gist (locus(chrom, span)). Measured: builds (also of the features in random
-- order), 2,000 window counts and 2,000 nearest features that name the
-- chromosome, and the nearest of 2,000 positions on a chromosome holding
-- one feature beside one holding 200,000. Every query is timed seven
-- times, the kinds taking turns, so that the machine's load falls on all
-- alike: milliseconds, min and median; beside them the pages its plan
-- reads (buffers hit or read), which the load does not change.
SET client_min_messages = warning;
SET maintenance_work_mem = '256MB';
SET max_parallel_workers_per_gather = 0;
SET jit = off;
CREATE EXTENSION IF NOT EXISTS btree_gist;
SELECT setseed(0.24) \g /dev/null
CREATE TEMP TABLE chrom_feat AS
SELECT 'chr' || c AS chrom, c, intpair_to_iint(s, s + len - 1) AS span
FROM (SELECT 1 + floor(random() * 24)::int AS c, floor(random() * 10416667)::int AS s,
             floor(exp(ln(10) + random() * ln(10) * 4))::int AS len
      FROM generate_series(1, 1000000)) AS g
ORDER BY c, s;
-- Chromosome c starts at (c - 1) * 11,600,000 on the one chromosome: the
-- gaps are longer than any feature or window, so that no feature or
-- window reaches the next chromosome.
CREATE TEMP TABLE chrom_one AS
SELECT intpair_to_iint(iint_low(span) + (c - 1) * 11600000, iint_high(span) + (c - 1) * 11600000)
  AS span
FROM chrom_feat;
CREATE TEMP TABLE chrom_shuffled AS SELECT chrom, span FROM chrom_feat ORDER BY random();
CREATE TEMP TABLE chrom_btree AS SELECT chrom, span FROM chrom_feat;
-- The planner keeps the test on the chromosome on each partition it
-- scans: without the label in the index it is made on the table's rows.
CREATE FUNCTION pg_temp.partitioned(tbl text) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  EXECUTE format('CREATE TEMP TABLE %I (chrom text, span int_interval) PARTITION BY LIST (chrom)',
                 tbl);
  FOR c IN 1 .. 24 LOOP
    EXECUTE format('CREATE TEMP TABLE %I PARTITION OF %I FOR VALUES IN (%L)',
                   tbl || '_' || c, tbl, 'chr' || c);
  END LOOP;
  EXECUTE format('INSERT INTO %I SELECT chrom, span FROM chrom_feat', tbl);
END $$;
CREATE TEMP TABLE chrom_locus AS SELECT chrom, span FROM chrom_feat;
SELECT pg_temp.partitioned('chrom_part');
SELECT pg_temp.partitioned('chrom_part_inc');
CREATE TEMP TABLE chrom_win AS
SELECT 'chr' || c AS chrom, c, intpair_to_iint(s, s + w - 1) AS w, s AS pos,
       intpair_to_iint(s + (c - 1) * 11600000, s + w - 1 + (c - 1) * 11600000) AS moved
FROM (SELECT 1 + floor(random() * 24)::int AS c, floor(random() * 10416667)::int AS s,
             floor(exp(ln(100) + random() * ln(10000)))::int AS w
      FROM generate_series(1, 2000)) AS g;
-- 200,000 features on chrA, one on chrB.
CREATE TEMP TABLE chrom_skew AS
SELECT 'chrA' AS chrom, intpair_to_iint(s, s + 999) AS span
FROM (SELECT floor(random() * 200000000)::int AS s FROM generate_series(1, 200000)) AS g
UNION ALL SELECT 'chrB', intpair_to_iint(5000000, 5000999);
CREATE TEMP TABLE chrom_skew_btree AS SELECT * FROM chrom_skew;
VACUUM ANALYZE chrom_feat, chrom_one, chrom_shuffled, chrom_btree, chrom_win, chrom_skew,
  chrom_skew_btree, chrom_part, chrom_part_inc, chrom_locus;

CREATE TEMP TABLE chrom_build (kind text, ms float8, mb float8);
CREATE FUNCTION pg_temp.build(kind text, ddl text, idx text) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  t0 timestamptz := clock_timestamp();
BEGIN
  EXECUTE ddl;
  INSERT INTO chrom_build VALUES (kind, extract(epoch FROM clock_timestamp() - t0) * 1000,
    coalesce((SELECT sum(pg_relation_size(relid)) FROM pg_partition_tree(idx)),
             pg_relation_size(idx)) / 1048576.0);
END $$;
SELECT pg_temp.build('gist (span), one chromosome',
                     'CREATE INDEX chrom_one_i ON chrom_one USING gist (span)', 'chrom_one_i');
SELECT pg_temp.build('gist (chrom gist_chrom_ops, span)',
                     'CREATE INDEX chrom_feat_i ON chrom_feat USING gist (chrom gist_chrom_ops, span)',
                     'chrom_feat_i');
SELECT pg_temp.build('the same, rows in random order',
                     'CREATE INDEX chrom_shuffled_i ON chrom_shuffled USING gist (chrom gist_chrom_ops, span)',
                     'chrom_shuffled_i');
SELECT pg_temp.build('btree_gist gist (chrom, span)',
                     'CREATE INDEX chrom_btree_i ON chrom_btree USING gist (chrom, span)', 'chrom_btree_i');
SELECT pg_temp.build('partitioned, gist (span)',
                     'CREATE INDEX chrom_part_i ON chrom_part USING gist (span)', 'chrom_part_i');
SELECT pg_temp.build('partitioned, gist (span) INCLUDE (chrom)',
                     'CREATE INDEX chrom_part_inc_i ON chrom_part_inc USING gist (span) INCLUDE (chrom)',
                     'chrom_part_inc_i');
SELECT pg_temp.build('gist (locus(chrom, span))',
                     'CREATE INDEX chrom_locus_i ON chrom_locus USING gist (locus(chrom, span))',
                     'chrom_locus_i');
CREATE INDEX ON chrom_skew USING gist (span);
CREATE INDEX ON chrom_skew_btree USING gist (chrom, span);

SET enable_seqscan = off;
CREATE TEMP TABLE chrom_query (measure text, kind text, q text);
INSERT INTO chrom_query VALUES
  ('2,000 window counts', 'gist (span), one chromosome',
   'SELECT sum((SELECT count(*) FROM chrom_one AS f WHERE f.span && w.moved)) FROM chrom_win AS w'),
  ('2,000 window counts', 'gist (chrom gist_chrom_ops, span)',
   'SELECT sum((SELECT count(*) FROM chrom_feat AS f WHERE f.chrom = w.chrom AND f.span && w.w))
    FROM chrom_win AS w'),
  ('2,000 window counts', 'btree_gist gist (chrom, span)',
   'SELECT sum((SELECT count(*) FROM chrom_btree AS f WHERE f.chrom = w.chrom AND f.span && w.w))
    FROM chrom_win AS w'),
  ('2,000 window counts', 'gist (locus(chrom, span))',
   'SELECT sum((SELECT count(*) FROM chrom_locus AS f WHERE locus(f.chrom, f.span) && locus(w.chrom, w.w)))
    FROM chrom_win AS w'),
  ('2,000 window counts', 'partitioned, gist (span)',
   'SELECT sum((SELECT count(*) FROM chrom_part AS f WHERE f.chrom = w.chrom AND f.span && w.w))
    FROM chrom_win AS w'),
  ('2,000 window counts', 'partitioned, gist (span) INCLUDE (chrom)',
   'SELECT sum((SELECT count(*) FROM chrom_part_inc AS f WHERE f.chrom = w.chrom AND f.span && w.w))
    FROM chrom_win AS w'),
  ('2,000 nearest', 'gist (span), one chromosome',
   'SELECT sum((SELECT f.span <-> (w.pos + (w.c - 1) * 11600000) FROM chrom_one AS f
                ORDER BY f.span <-> (w.pos + (w.c - 1) * 11600000) LIMIT 1)) FROM chrom_win AS w'),
  ('2,000 nearest', 'gist (chrom gist_chrom_ops, span)',
   'SELECT sum((SELECT f.span <-> w.pos FROM chrom_feat AS f WHERE f.chrom = w.chrom
                ORDER BY f.span <-> w.pos LIMIT 1)) FROM chrom_win AS w'),
  ('2,000 nearest', 'btree_gist gist (chrom, span)',
   'SELECT sum((SELECT f.span <-> w.pos FROM chrom_btree AS f WHERE f.chrom = w.chrom
                ORDER BY f.span <-> w.pos LIMIT 1)) FROM chrom_win AS w'),
  ('2,000 nearest', 'gist (locus(chrom, span))',
   'SELECT sum((SELECT f.span <-> w.pos FROM chrom_locus AS f WHERE f.chrom = w.chrom
                ORDER BY locus(f.chrom, f.span) <-> locus(w.chrom, w.pos::int_interval) LIMIT 1))
    FROM chrom_win AS w'),
  ('2,000 nearest', 'partitioned, gist (span)',
   'SELECT sum((SELECT f.span <-> w.pos FROM chrom_part AS f WHERE f.chrom = w.chrom
                ORDER BY f.span <-> w.pos LIMIT 1)) FROM chrom_win AS w'),
  ('2,000 nearest', 'partitioned, gist (span) INCLUDE (chrom)',
   'SELECT sum((SELECT f.span <-> w.pos FROM chrom_part_inc AS f WHERE f.chrom = w.chrom
                ORDER BY f.span <-> w.pos LIMIT 1)) FROM chrom_win AS w'),
  ('2,000 nearest on chrB', 'gist (span)',
   'SELECT sum((SELECT f.span <-> w.pos FROM chrom_skew AS f WHERE f.chrom = ''chrB''
                ORDER BY f.span <-> w.pos LIMIT 1)) FROM chrom_win AS w'),
  ('2,000 nearest on chrB', 'gist (chrom gist_chrom_ops, span)', NULL),
  ('2,000 nearest on chrB', 'btree_gist gist (chrom, span)',
   'SELECT sum((SELECT f.span <-> w.pos FROM chrom_skew_btree AS f WHERE f.chrom = ''chrB''
                ORDER BY f.span <-> w.pos LIMIT 1)) FROM chrom_win AS w');
\ir ../timed.sql
-- Pages a query reads: the temporary tables' buffers hit or read by its plan.
CREATE FUNCTION pg_temp.pages(q text) RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  plan json;
BEGIN
  EXECUTE 'EXPLAIN (ANALYZE, BUFFERS, TIMING OFF, FORMAT JSON) ' || q INTO plan;
  RETURN (plan -> 0 -> 'Plan' ->> 'Local Hit Blocks')::bigint
       + (plan -> 0 -> 'Plan' ->> 'Local Read Blocks')::bigint;
END $$;
CREATE TEMP TABLE chrom_time (measure text, kind text, ms float8, value numeric);
CREATE TEMP TABLE chrom_pages (measure text, kind text, pages bigint);
CREATE FUNCTION pg_temp.timeall() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  FOR pass IN 1 .. 7 LOOP
    INSERT INTO chrom_time SELECT measure, kind, t.* FROM chrom_query, pg_temp.timed(q, 1) AS t
    WHERE q IS NOT NULL;
  END LOOP;
  INSERT INTO chrom_pages SELECT measure, kind, pg_temp.pages(q) FROM chrom_query
  WHERE q IS NOT NULL;
END $$;
-- The skewed table's gist (span) index gives way to gist_chrom_ops for
-- its own row of the table.
SELECT pg_temp.timeall();
DELETE FROM chrom_query WHERE q IS NOT NULL;
UPDATE chrom_query SET q =
  'SELECT sum((SELECT f.span <-> w.pos FROM chrom_skew AS f WHERE f.chrom = ''chrB''
               ORDER BY f.span <-> w.pos LIMIT 1)) FROM chrom_win AS w';
DROP INDEX chrom_skew_span_idx;
CREATE INDEX ON chrom_skew USING gist (chrom gist_chrom_ops, span);
SELECT pg_temp.timeall();
RESET enable_seqscan;

\pset format aligned
\pset tuples_only off
\pset footer off
\echo
\echo Features on 24 chromosomes (1,000,000): builds
SELECT kind AS index, round(ms) AS "build (ms)",
       to_char(ms / (SELECT ms FROM chrom_build WHERE kind LIKE '%one chromosome'), 'FM990.00')
         AS "to gist (span)",
       round(mb::numeric, 1) AS "size (MB)"
FROM chrom_build ORDER BY ms;
\echo
\echo Queries that name the chromosome (ms, min and median of 7; ratio of the minima to the
\echo first row of the measure; pages read; the same answer on each row of a measure)
WITH s AS (
  SELECT measure, kind, min(ms) AS lo, percentile_cont(0.5) WITHIN GROUP (ORDER BY ms) AS med,
         min(value) AS value
  FROM chrom_time GROUP BY measure, kind)
SELECT s.measure, s.kind AS index, round(s.lo) AS min, round(s.med::numeric) AS median,
       to_char(s.lo / b.lo, 'FM990.00') AS ratio, p.pages, s.value AS answer
FROM s JOIN s AS b ON b.measure = s.measure
  AND b.kind = CASE s.measure WHEN '2,000 nearest on chrB' THEN 'gist (span)'
                              ELSE 'gist (span), one chromosome' END
  JOIN chrom_pages AS p ON p.measure = s.measure AND p.kind = s.kind
ORDER BY array_position(ARRAY['2,000 window counts', '2,000 nearest', '2,000 nearest on chrB'],
                        s.measure), s.lo;
DROP TABLE chrom_feat, chrom_one, chrom_shuffled, chrom_btree, chrom_win, chrom_skew,
  chrom_skew_btree, chrom_part, chrom_part_inc, chrom_locus, chrom_build, chrom_query, chrom_time, chrom_pages;
