-- Features per chromosome: a GiST index on (chrom gist_chrom_ops, span)
-- answers overlaps, positions and nearest features that name the
-- chromosome exactly as a sequential scan does.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

SELECT opcname, amvalidate(oid) FROM pg_opclass WHERE opcname = 'gist_chrom_ops';

-- Chromosomes of very different sizes: chr1 large, chr10 between chr1
-- and chr2 in byte order, chr2 with one feature, two labels alike in
-- their first eight bytes, the empty label, one with reversed intervals
-- only, 60 scaffolds of a few features each (leaf pages hold several
-- of them, inner keys ranges of many), and rows with a NULL chromosome or
-- span. Duplicates and the
-- 32-bit limits on chr1. The index is built by sorting a third of them;
-- the rest is inserted, which splits most pages.
SELECT setseed(0.53);
CREATE TABLE cf_all (id int, chrom text, span int_interval);
INSERT INTO cf_all
SELECT i,
       CASE WHEN i % 97 = 0 THEN NULL
            WHEN i % 7 = 0 THEN 'chr10'
            WHEN i % 11 = 0 THEN 'NC_000001.11'
            WHEN i % 13 = 0 THEN 'NC_000001.12'
            WHEN i % 17 = 0 THEN ''
            WHEN i % 19 = 0 THEN 'chrRev'
            WHEN i % 23 = 0 THEN 'scaffold_' || i % 60
            ELSE 'chr1' END,
       CASE WHEN i % 89 = 0 THEN NULL
            WHEN i % 19 = 0 THEN intpair_to_iint(b + len, b)
            WHEN i % 401 = 0 THEN intpair_to_iint(-2147483648, -2147483648 + len)
            WHEN i % 409 = 0 THEN intpair_to_iint(2147483647 - len, 2147483647)
            WHEN i % 5 = 0 THEN intpair_to_iint(300000, 300099)
            ELSE intpair_to_iint(b, b + len) END
FROM (SELECT i, (random() * 1000000)::int AS b, (random() ^ 3 * 20000)::int AS len
      FROM generate_series(1, 12000) AS i) AS s;
INSERT INTO cf_all VALUES (12001, 'chr2', '(500000,500100)');
CREATE TABLE cf AS SELECT * FROM cf_all WHERE id % 3 = 0;
CREATE INDEX cf_gist ON cf USING gist (chrom gist_chrom_ops, span);
INSERT INTO cf SELECT * FROM cf_all WHERE id % 3 <> 0 ORDER BY random();
VACUUM ANALYZE cf;

-- Queries: each label above and some absent ones (chrY, 'chr1 ', a
-- label between two present ones, one longer than any), with windows
-- inside, around the duplicates, reversed and at the limits.
CREATE TABLE cq (qid int, chrom text, w int_interval);
INSERT INTO cq
SELECT row_number() OVER (), c, w
FROM unnest(ARRAY['chr1', 'chr10', 'chr2', 'NC_000001.11', 'NC_000001.12', '', 'chrRev', 'chrY',
                  'chr1 ', 'chr15', 'NC_000001.123456789', 'scaffold_7', 'scaffold_31',
                  'scaffold_44', 'scaffold_5']) AS c,
     unnest(ARRAY['(0,1000)', '(300050,300050)', '(499000,501000)', '(9000,8000)',
                  '(-2147483648,-2147483648)', '(2147483647,2147483647)', '(123456,654321)',
                  '(2000000,2000000)']::int_interval[]) AS w;

-- Per query: the ids of the features overlapping the window and holding
-- its low bound, and the distances of its 1 and 5 nearest features.
CREATE FUNCTION pg_temp.answers(c text, w int_interval,
                                OUT overlapping int[], OUT holding int[],
                                OUT nearest1 bigint[], OUT nearest5 bigint[])
LANGUAGE sql AS $$
  SELECT (SELECT array_agg(id ORDER BY id) FROM cf WHERE chrom = c AND span && w),
         (SELECT array_agg(id ORDER BY id) FROM cf WHERE chrom = c AND span @> iint_low(w)),
         (SELECT array_agg(d) FROM (SELECT span <-> w AS d FROM cf WHERE chrom = c
                                    ORDER BY span <-> w LIMIT 1) AS s),
         (SELECT array_agg(d) FROM (SELECT span <-> iint_low(w) AS d FROM cf WHERE chrom = c
                                    ORDER BY span <-> iint_low(w) LIMIT 5) AS s) $$;

SET enable_seqscan = off;
EXPLAIN (COSTS OFF) SELECT count(*) FROM cf WHERE chrom = 'chr2' AND span && '(1,5)';
EXPLAIN (COSTS OFF) SELECT id FROM cf WHERE chrom = 'chr2' ORDER BY span <-> 7 LIMIT 1;
CREATE TABLE by_index AS SELECT qid, a.* FROM cq, pg_temp.answers(chrom, w) AS a;
SET enable_indexscan = off;
SET enable_indexonlyscan = off;
EXPLAIN (COSTS OFF) SELECT count(*) FROM cf WHERE chrom = 'chr2' AND span && '(1,5)';
CREATE TABLE by_bitmap AS SELECT qid, a.* FROM cq, pg_temp.answers(chrom, w) AS a;
RESET enable_seqscan;
SET enable_bitmapscan = off;
CREATE TABLE by_seq AS SELECT qid, a.* FROM cq, pg_temp.answers(chrom, w) AS a;
RESET enable_indexscan;
RESET enable_indexonlyscan;
RESET enable_bitmapscan;

-- Per chromosome: queries, those with an overlap, and those whose index
-- or bitmap answer differs from the sequential one (nearest searches
-- through the bitmap are sequential too).
SELECT format('%L', q.chrom) AS chrom, count(*) AS queries,
       count(*) FILTER (WHERE s.overlapping IS NOT NULL) AS with_overlap,
       count(*) FILTER (WHERE s.nearest1 IS NOT NULL) AS with_nearest,
       count(*) FILTER (WHERE row(i.*) IS DISTINCT FROM row(s.*)) AS index_differs,
       count(*) FILTER (WHERE b.overlapping IS DISTINCT FROM s.overlapping
                           OR b.holding IS DISTINCT FROM s.holding) AS bitmap_differs
FROM cq AS q JOIN by_seq AS s USING (qid) JOIN by_index AS i USING (qid) JOIN by_bitmap AS b USING (qid)
GROUP BY q.chrom ORDER BY q.chrom COLLATE "C";

-- The nearest feature of each read on its own chromosome, through the
-- index in a LATERAL subquery, against brute force; reads on a
-- chromosome without features find none.
CREATE TABLE cr AS
SELECT r, CASE WHEN r % 10 = 0 THEN 'chrY' WHEN r % 3 = 0 THEN 'chr2' ELSE 'chr1' END AS chrom,
       intpair_to_iint(p, p + 99) AS span
FROM (SELECT r, (random() * 1000000)::int AS p FROM generate_series(1, 150) AS r) AS s;
SET enable_seqscan = off;
EXPLAIN (COSTS OFF)
SELECT r, n.d FROM cr, LATERAL (SELECT f.span <-> cr.span AS d FROM cf AS f
                                WHERE f.chrom = cr.chrom ORDER BY f.span <-> cr.span LIMIT 1) AS n;
CREATE TABLE cr_index AS
SELECT r, n.d FROM cr LEFT JOIN LATERAL (SELECT f.span <-> cr.span AS d FROM cf AS f
                                         WHERE f.chrom = cr.chrom ORDER BY f.span <-> cr.span
                                         LIMIT 1) AS n ON true;
RESET enable_seqscan;
SELECT count(*) AS reads, count(i.d) AS found,
       count(*) FILTER (WHERE i.d IS DISTINCT FROM
                        (SELECT min(f.span <-> cr.span) FROM cf AS f WHERE f.chrom = cr.chrom)) AS differs
FROM cr JOIN cr_index AS i USING (r);

-- The sorted build keeps each chromosome's entries apart, for names alike
-- far into their length (the first row's, NC_000001.11, gives the sort's
-- abbreviated keys their prefix) and for names below or above all those
-- that have that prefix: a count of one chromosome's 4,000 features
-- reads its own leaf pages and the inner pages above them, well under a
-- fifth of the index's pages (a fifteenth of them hold each chromosome).
CREATE TABLE cf_sorted AS
SELECT c.name AS chrom, intpair_to_iint(s * 50, s * 50 + 99) AS span
FROM unnest(ARRAY['NC_000001.11', 'NC_000002.11', 'NC_000002.12', 'NC_000010.11', 'NC_000019.10',
                  'NC_000020.11', 'NC_000021.9', 'NC_000023.11', 'NC_0', 'NC_00', 'NC_01', 'MT',
                  'chrX', 'NW_021160017.1', 'unplaced_scaffold_000000017']) WITH ORDINALITY AS c(name, k),
     generate_series(1, 4000) AS s
ORDER BY k, s;
CREATE INDEX ON cf_sorted USING gist (chrom gist_chrom_ops, span);
VACUUM ANALYZE cf_sorted;
CREATE FUNCTION pg_temp.pages(q text) RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  plan json;
BEGIN
  EXECUTE 'EXPLAIN (ANALYZE, BUFFERS, TIMING OFF, SUMMARY OFF, FORMAT JSON) ' || q INTO plan;
  RETURN (plan -> 0 -> 'Plan' ->> 'Shared Hit Blocks')::bigint
       + (plan -> 0 -> 'Plan' ->> 'Shared Read Blocks')::bigint;
END $$;
SET enable_seqscan = off;
SET enable_bitmapscan = off;
SELECT max(p.pages) < pg_relation_size('cf_sorted_chrom_span_idx') / 8192 / 5 AS apart,
       bool_and(n.count = 4000) AS counts_right
FROM (SELECT DISTINCT chrom FROM cf_sorted) AS c,
     pg_temp.pages(format('SELECT count(*) FROM cf_sorted WHERE chrom = %L', c.chrom)) AS p(pages),
     LATERAL (SELECT count(*) FROM cf_sorted AS f WHERE f.chrom = c.chrom) AS n;
RESET enable_seqscan;
RESET enable_bitmapscan;

-- An exclusion constraint: no two features of one chromosome overlap;
-- the same span on another chromosome is allowed.
CREATE TABLE exons (chrom text, span int_interval,
                    EXCLUDE USING gist (chrom gist_chrom_ops WITH =, span WITH &&));
INSERT INTO exons VALUES ('chr1', '(100,200)'), ('chr2', '(150,250)'), ('chr1', '(201,300)');
INSERT INTO exons VALUES ('chr1', '(200,200)');
\echo :LAST_ERROR_SQLSTATE
SELECT count(*) FROM exons;

-- Labels compare byte by byte: a nondeterministic collation is refused,
-- by the sorted build and by a scan of an index built by inserts.
CREATE COLLATION pg_temp.nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false);
CREATE TABLE cf_nocase (chrom text COLLATE pg_temp.nocase, span int_interval);
INSERT INTO cf_nocase VALUES ('chr1', '(1,5)'), ('CHR1', '(3,9)');
CREATE INDEX ON cf_nocase USING gist (chrom gist_chrom_ops, span);
\echo :LAST_ERROR_SQLSTATE
CREATE INDEX ON cf_nocase USING gist (chrom gist_chrom_ops, span) WITH (buffering = on);
SET enable_seqscan = off;
SELECT count(*) FROM cf_nocase WHERE chrom = 'chr1' AND span && '(1,9)';
\echo :LAST_ERROR_SQLSTATE
RESET enable_seqscan;

DROP TABLE cf_all, cf, cq, by_index, by_bitmap, by_seq, cr, cr_index, cf_sorted, exons, cf_nocase;
