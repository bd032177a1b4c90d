-- stree_matches over a batch of queries: the rows of one call per query,
-- in the same order, tagged with the query's number.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/outcome_detail.psql

-- A genome with repeats (so that matches occur more than once and MUMs
-- are sifted) and an ambiguity code, its tree alone and as two records.
SELECT setseed(0.25);
CREATE TEMP TABLE genome AS
SELECT seq, substr(seq, 1, 700) AS first, substr(seq, 701) AS second
FROM (SELECT s || substr(s, 200, 150) || 'n' || substr(s, 900, 60) || 'acgtacgtacgt' AS seq
      FROM (SELECT string_agg(substr('acgt', 1 + floor(random() * 4)::int, 1), '') AS s
            FROM generate_series(1, 1200)) AS r) AS g;
CREATE TEMP TABLE trees AS
SELECT seq::stree AS tree,
       (SELECT stree_build_agg(x ORDER BY k) FROM (VALUES (1, first), (2, second)) AS v(k, x)) AS joined,
       (SELECT stree_spans_agg(x ORDER BY k) FROM (VALUES (1, first), (2, second)) AS v(k, x)) AS spans
FROM genome;

-- Reads: pieces of the genome (a few reverse complemented, some with a
-- base changed or an n), random ones, empty and NULL ones; longer than
-- the search's slices together.
CREATE TEMP TABLE reads AS
SELECT i, CASE
         WHEN i % 37 = 0 THEN NULL
         WHEN i % 41 = 0 THEN ''
         WHEN i % 5 = 0 THEN (SELECT string_agg(substr('acgtn', 1 + floor(random() * 5)::int, 1), '')
                              FROM generate_series(1, 10 + i % 90))
         ELSE overlay(CASE WHEN i % 3 = 0 THEN revcomp(p) ELSE p END
                      PLACING substr('acgtn', 1 + i % 5, 1) FROM 1 + i % 60 FOR (i % 2))
       END AS seq
FROM (SELECT i, substr(g.seq, 1 + floor(random() * (length(g.seq) - 150))::int, 20 + i % 131) AS p
      FROM genome AS g, generate_series(1, 200) AS i) AS r;
CREATE TEMP TABLE batch AS SELECT array_agg(seq ORDER BY i) AS queries FROM reads;

-- Every kind, choice of strands and acgtonly, with and without the
-- record map: the batch gives exactly the rows of the calls per read, in
-- their order; a difference is shown with its case.
CREATE TEMP TABLE cases AS
SELECT k.kind, s.strands, a.acgtonly, m.minlength
FROM (VALUES ('maxmatch'), ('mumcand'), ('mum')) AS k(kind),
     (VALUES ('forward'), ('reverse'), ('both')) AS s(strands),
     (VALUES (true), (false)) AS a(acgtonly),
     (VALUES (14)) AS m(minlength);

CREATE FUNCTION pg_temp.perread(c cases, withmap boolean)
RETURNS TABLE (n bigint, query integer, strand text, length integer, refpos integer, querypos integer, record integer)
LANGUAGE sql AS $$
  SELECT row_number() OVER (), r.i, m.*
  FROM trees AS t, reads AS r,
       LATERAL (SELECT * FROM stree_matches(t.tree, r.seq, c.kind, c.strands, c.minlength, c.acgtonly)
                WHERE NOT withmap
                UNION ALL
                SELECT * FROM stree_matches(t.joined, t.spans, r.seq, c.kind, c.strands, c.minlength, c.acgtonly)
                WHERE withmap) AS m
  WHERE r.seq IS NOT NULL
$$;

CREATE FUNCTION pg_temp.batched(c cases, withmap boolean)
RETURNS TABLE (n bigint, query integer, strand text, length integer, refpos integer, querypos integer, record integer)
LANGUAGE sql AS $$
  SELECT row_number() OVER (), m.*
  FROM trees AS t, batch AS b,
       LATERAL (SELECT * FROM stree_matches(t.tree, b.queries, c.kind, c.strands, c.minlength, c.acgtonly)
                WHERE NOT withmap
                UNION ALL
                SELECT * FROM stree_matches(t.joined, t.spans, b.queries, c.kind, c.strands, c.minlength, c.acgtonly)
                WHERE withmap) AS m
$$;

-- With threads and small slices too, so that the walks of reads are
-- interleaved and shared out.
SET max_parallel_workers_per_gather = 3;
SET seqmora.search_threads = 4;
SELECT c.kind, c.strands, c.acgtonly, c.minlength, w.withmap, d.*
FROM cases AS c, (VALUES (false), (true)) AS w(withmap),
     LATERAL (WITH b AS MATERIALIZED (SELECT * FROM pg_temp.batched(c, w.withmap)),
                   p AS MATERIALIZED (SELECT * FROM pg_temp.perread(c, w.withmap))
              (SELECT 'batch only' AS side, * FROM b EXCEPT SELECT 'batch only', * FROM p)
              UNION ALL
              (SELECT 'per read only', * FROM p EXCEPT SELECT 'per read only', * FROM b)) AS d
WHERE NOT (c.kind <> 'maxmatch' AND w.withmap AND NOT c.acgtonly)
ORDER BY 1, 2, 3, 4, 5, d.n
LIMIT 10;

-- The cases above find rows of every kind.
SELECT k.kind, w.withmap, count(*) > 50 AS many
FROM (VALUES ('maxmatch'), ('mumcand'), ('mum')) AS k(kind), (VALUES (false), (true)) AS w(withmap),
     LATERAL pg_temp.batched(ROW(k.kind, 'both', true, 12)::cases, w.withmap) AS m
GROUP BY 1, 2 ORDER BY 1, 2;
RESET seqmora.search_threads;
RESET max_parallel_workers_per_gather;

-- Batches as rows spread over parallel workers give the rows of one
-- batch each (tables of their own: workers do not read temporary ones).
CREATE TABLE batch_trees AS SELECT tree FROM trees;
CREATE TABLE batch_batches AS
SELECT i / 50 AS b, array_agg(seq ORDER BY i) AS queries FROM reads GROUP BY 1;
ANALYZE batch_trees, batch_batches;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET max_parallel_workers_per_gather = 2;
EXPLAIN (COSTS OFF)
SELECT count(*) FROM batch_trees AS t, batch_batches AS s, LATERAL stree_matches(t.tree, s.queries, 'mum') AS m;
SELECT count(*), sum(m.length + m.refpos * 3 + m.querypos)
FROM batch_trees AS t, batch_batches AS s, LATERAL stree_matches(t.tree, s.queries, 'mum') AS m;
RESET ALL;
SELECT count(*), sum(m.length + m.refpos * 3 + m.querypos)
FROM trees AS t, reads AS r, LATERAL stree_matches(t.tree, r.seq, 'mum') AS m;
DROP TABLE batch_trees, batch_batches;

-- The arguments are checked as those of stree_matches; a bad query names
-- its place in the batch; no query, or only NULL ones, gives no row.
SELECT pg_temp.outcome_detail(format($$SELECT * FROM stree_matches('acgtacgt', %s)$$, a))
FROM (VALUES ($$ARRAY['acgt', 'acXt']$$),
             ($$ARRAY['acgt'], 'maxmatches'$$),
             ($$ARRAY['acgt'], strands => 'up'$$),
             ($$ARRAY['acgt'], minlength => 0$$),
             ($$'{"(1,4)","(3,8)"}'::int_interval[], ARRAY['acgt']$$),
             ($$'{"(1,4)","(5,8)"}'::int_interval[], ARRAY['acgt'], 'mum', acgtonly => false$$)) AS c(a);
-- Untyped literals still make the calls they made before the batch
-- forms: a query, and a typed record map.
SELECT count(*) FROM stree_matches('acgtnacgt', 'acgt', 'maxmatch', 'both', 4);
SELECT count(*) FROM stree_matches('acgtnacgt', '{"(1,4)","(6,9)"}'::int_interval[], 'acgt', minlength => 4);
SELECT count(*) FROM stree_matches('acgtacgt', ARRAY[]::text[]);
SELECT count(*) FROM stree_matches('acgtacgt', ARRAY[NULL, '']::text[], minlength => 1);
-- Elements of several dimensions are numbered in their storage order;
-- called in the select list too.
SELECT stree_matches('acgtacgt', '{{acgt,cgta},{gtac,tacg}}'::text[], 'mum', 'forward', 3);
