--
-- ==== Integer intervals: annotations and an indexed overlap search ====
--
-- An interval holds both its ends; it reads '(low,high)' and prints ( low , high ).
SELECT '(1000,1999)'::int_interval AS gene, iint_size('(1000,1999)') AS bases,
       '(1,5)'::int_interval && '(5,9)' AS share_base_5, '(1,5)'::int_interval << '(6,9)' AS left_of;

-- 200,000 genome-like features on a 50 Mb chromosome: starts spread
-- evenly, lengths from 10 to 100,000 bases (log-uniform), reproducible.
CREATE TEMP TABLE features AS
SELECT i AS id, intpair_to_iint(s, s + len - 1) AS span
FROM (SELECT i, abs(hashint4(i)) % 50000000 AS s,
             (10 * 10 ^ ((abs(hashint4(-i)) % 4000) / 1000.0))::int AS len
      FROM generate_series(1, 200000) AS i) AS g;
CREATE INDEX features_span ON features USING gist (span);
ANALYZE features;

-- Features overlapping a 5 kb window, found through the GiST index.
EXPLAIN (COSTS OFF)
SELECT id FROM features WHERE span && '(20000000,20004999)';
SELECT id, span, iint_size(span) AS length,
       iint_overlap(span, '(20000000,20004999)') AS inside_window
FROM features WHERE span && '(20000000,20004999)'
ORDER BY iint_low(span) LIMIT 8;

-- How many lie wholly inside the window, and how many contain its middle base?
SELECT count(*) FILTER (WHERE span <@ '(20000000,20004999)') AS inside,
       count(*) FILTER (WHERE span @> 20002500::int_interval) AS cover_middle
FROM features WHERE span && '(20000000,20004999)';

-- Features that hold the window's middle base (a position, through the
-- index), and the five nearest to a position past the last feature: the
-- index walks outwards from it, nearest first.
SELECT count(*) AS hold_20002500 FROM features WHERE span @> 20002500;
EXPLAIN (COSTS OFF)
SELECT id FROM features ORDER BY span <-> 50100000 LIMIT 5;
SELECT id, span, span <-> 50100000 AS bases_away
FROM features ORDER BY span <-> 50100000 LIMIT 5;

-- Promoter regions: 1 kb upstream of each of the first features, and the
-- gap from each feature to the window.
SELECT id, span, iint_buffer2(span, 1000, 0) AS with_promoter,
       iint_distance(span, '(20000000,20004999)') AS gap_to_window
FROM features ORDER BY id LIMIT 4;

-- Lambda phage reads placed on the genome by their first 20 bases (either
-- strand), then how many reads overlap each 10 kb stretch of the genome.
CREATE TEMP TABLE placed AS
SELECT id, intpair_to_iint(pos, pos + length(seq) - 1) AS span
FROM (SELECT r.id, r.seq,
             coalesce(nullif(strpos(:'lambda', left(r.seq, 20)), 0),
                      nullif(strpos(:'lambda', left(revcomp(r.seq), 20)), 0)) AS pos
      FROM (SELECT row_number() OVER () AS id, r AS seq
            FROM string_to_table(:'reads', E'\n') AS r) AS r) AS p
WHERE pos IS NOT NULL;
SELECT intpair_to_iint(b + 1, b + 10000) AS stretch, count(p.id) AS reads
FROM generate_series(0, 40000, 10000) AS b
LEFT JOIN placed AS p ON p.span && intpair_to_iint(b + 1, b + 10000)
GROUP BY b ORDER BY b;
-- The nearest feature to each of the first five reads (0: they overlap).
SELECT p.id AS read, p.span, n.id AS nearest_feature, n.bases_away
FROM (SELECT * FROM placed ORDER BY id LIMIT 5) AS p,
     LATERAL (SELECT id, span <-> p.span AS bases_away FROM features
              ORDER BY span <-> p.span LIMIT 1) AS n
ORDER BY p.id;

-- Several chromosomes. With btree_gist (PostgreSQL's contrib) the
-- chromosome joins the GiST index, and an exclusion constraint forbids
-- overlapping genes on one chromosome; all of it is rolled back so that
-- the server keeps no trace. btree_gist has no sort support in
-- PostgreSQL 15, so such an index is built row by row; a partial index
-- per chromosome keeps the sorted build.
BEGIN;
CREATE EXTENSION IF NOT EXISTS btree_gist;
CREATE TEMP TABLE genes (chrom text, name text, span int_interval,
  EXCLUDE USING gist (chrom WITH =, span WITH &&));
INSERT INTO genes VALUES ('chr1', 'a', '(100,900)'), ('chr1', 'b', '(1000,1999)'),
  ('chr2', 'c', '(500,1500)');
CREATE FUNCTION pg_temp.attempt(statement text) RETURNS text LANGUAGE plpgsql AS $$
BEGIN
  EXECUTE statement;
  RETURN 'inserted';
EXCEPTION WHEN exclusion_violation THEN
  RETURN SQLERRM;
END $$;
SELECT pg_temp.attempt($$INSERT INTO genes VALUES ('chr1', 'd', '(1500,2500)')$$) AS overlap_on_chr1,
       pg_temp.attempt($$INSERT INTO genes VALUES ('chr3', 'd', '(1500,2500)')$$) AS on_chr3;
CREATE INDEX genes_chr1 ON genes USING gist (span) WHERE chrom = 'chr1';
ANALYZE genes;
SET LOCAL enable_seqscan = off;
EXPLAIN (COSTS OFF) SELECT name FROM genes WHERE chrom = 'chr1' AND span @> 1500;
SELECT name FROM genes WHERE chrom = 'chr1' AND span @> 1500;
ROLLBACK;
DROP TABLE placed, features;
