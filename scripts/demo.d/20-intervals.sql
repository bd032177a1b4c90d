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
DROP TABLE placed, features;
