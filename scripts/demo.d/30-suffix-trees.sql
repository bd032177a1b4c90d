--
-- ==== Suffix trees and maximal matches ====
--
-- Two Klebsiella pneumoniae assemblies (contigs joined by one n): the tree
-- of one is built once and stored; the other is searched against it on
-- both strands for MUM candidates and maximal matches of 20 bases or more.
\set kleb1 `cat "$SEQMORA_DATA/kleb1.seq"`
\set kleb2 `cat "$SEQMORA_DATA/kleb2.seq"`
CREATE TEMP TABLE assemblies (name text PRIMARY KEY, seq text);
INSERT INTO assemblies VALUES ('reference', :'kleb1'), ('query', :'kleb2');
\unset kleb1
\unset kleb2
SELECT name, octet_length(seq) AS bases,
       octet_length(seq) - octet_length(replace(seq, 'n', '')) + 1 AS contigs
FROM assemblies ORDER BY name DESC;

-- Build and store the suffix tree of the reference, reporting progress.
SET seqmora.progress = on;
SELECT clock_timestamp() AS started \gset
CREATE TEMP TABLE trees AS
  SELECT name, stree_build(seq) AS tree FROM assemblies WHERE name = 'reference';
RESET seqmora.progress;
SELECT round(extract(epoch FROM clock_timestamp() - :'started')::numeric, 1) AS build_seconds,
       pg_column_size(tree) AS stored_bytes,
       round(pg_column_size(tree)::numeric / octet_length(stree_text(tree)), 1) AS bytes_per_base
FROM trees;

-- The query on both strands: assemblies are often stored in opposite
-- orientations, so search its reverse complement too.
CREATE TEMP TABLE strands AS
  SELECT '+' AS strand, seq FROM assemblies WHERE name = 'query'
  UNION ALL
  SELECT '-', revcomp(seq) FROM assemblies WHERE name = 'query';

-- Does the query share a stretch of 5000 bases with the reference? The
-- count stops at the first match.
SELECT strand, maxmatchcount(tree, seq, false, 5000, true) = 1 AS shares_5000_bases
FROM trees, strands ORDER BY strand;

-- MUM candidates (unique in the reference, mode true) with maxmatch0,
-- which hands back all rows at once, and all maximal matches (mode false)
-- with maxmatch, which returns them one per call.
SELECT clock_timestamp() AS started \gset
CREATE TEMP TABLE matches AS
  SELECT 'mum candidates' AS kind, strand, m.*
  FROM trees, strands, maxmatch0(tree, seq, true, 20) AS m
  UNION ALL
  SELECT 'maximal matches', strand, (m).*
  FROM (SELECT strand, maxmatch(tree, seq, false, 20) AS m FROM trees, strands) AS s;
SELECT round(extract(epoch FROM clock_timestamp() - :'started')::numeric, 1) AS search_seconds_all_four;

-- Summary: how much of each strand is covered by matches.
SELECT kind, strand, count(*) AS matches, max(length) AS longest,
       percentile_disc(0.5) WITHIN GROUP (ORDER BY length) AS median_length,
       sum(length) AS matched_bases
FROM matches GROUP BY kind, strand ORDER BY kind DESC, strand;

-- The five longest MUM candidates; the reference piece read back from
-- the stored tree equals the query piece.
SELECT m.strand, length, refpos, querypos,
       stree_subtext(tree, refpos, 30) || '...' AS starts_with,
       stree_subtext(tree, refpos, length) = substr(s.seq, querypos, length) AS same_bases
FROM (SELECT * FROM matches WHERE kind = 'mum candidates'
      ORDER BY length DESC, refpos LIMIT 5) AS m
JOIN strands AS s USING (strand), trees
ORDER BY length DESC, refpos;
DROP TABLE matches, strands, trees, assemblies;
