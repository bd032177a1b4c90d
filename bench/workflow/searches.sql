SET client_min_messages = warning;
\ir ../timed.sql
CREATE TEMP TABLE runs (n int, search text, peer int, statement text);
INSERT INTO runs VALUES
  (1, 'two LATERAL maxmatch (all symbols)', NULL,
   $$SELECT count(*) FROM (SELECT maxmatch(tree, s.q, false, 20) FROM bench_pair,
     LATERAL (VALUES (query), (revcomp(query))) AS s(q)) AS m$$),
  (2, 'stree_matches maxmatch, all symbols', 1,
   $$SELECT count(*) FROM (SELECT stree_matches(tree, query, 'maxmatch', 'both', 20, false) FROM bench_pair) AS m$$),
  (3, 'stree_matches maxmatch, acgt only', 2,
   $$SELECT count(*) FROM (SELECT stree_matches(tree, query, 'maxmatch', 'both', 20, true) FROM bench_pair) AS m$$),
  (4, 'stree_matches mumcand', NULL,
   $$SELECT count(*) FROM (SELECT stree_matches(tree, query, 'mumcand', 'both', 20) FROM bench_pair) AS m$$),
  (5, 'stree_matches mum', 4,
   $$SELECT count(*) FROM (SELECT stree_matches(tree, query, 'mum', 'both', 20) FROM bench_pair) AS m$$);
CREATE TEMP TABLE results AS SELECT r.n, r.search, r.peer, t.ms, t.value::bigint AS rows
  FROM runs AS r, pg_temp.timed(r.statement, 2) AS t;
\pset format aligned
\pset footer off
\pset tuples_only off
\echo
\echo stree_matches on the genome pair, both strands, minimal length 20 (15 cores, one backend)
SELECT r.search, r.rows, round(r.ms::numeric) AS ms,
       p.search AS against, round((r.ms / p.ms)::numeric, 3) AS ratio
FROM results AS r LEFT JOIN results AS p ON p.n = r.peer ORDER BY r.n;
\copy (SELECT m.strand, m.length, m.refpos, m.querypos FROM bench_pair, stree_matches(tree, query, 'maxmatch', 'both', 20) AS m) TO '/tmp/seqmora-workflow-ours.tsv'
DROP TABLE bench_pair;
