-- locus: overlaps, containment and nearest features through
-- gist (locus(chrom, span)), by index, bitmap and sequential scan alike.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

SELECT opcname, amvalidate(oid) FROM pg_opclass WHERE opcname = 'gist_locus_ops';

-- Text form, the constructor and the operators on one label and across two.
SELECT 'chr1:(5,10)'::locus AS a, locus('NC_000001.11', '(3,4)') AS b, 'a:b:(1,2)'::locus AS c,
       locus('', '(7,7)') AS empty;
SELECT a, b, a && b AS overlaps, a @> b AS contains, a <@ b AS contained, a <-> b AS distance
FROM (VALUES ('chr1:(5,10)'::locus, 'chr1:(10,12)'::locus), ('chr1:(5,10)', 'chr1:(6,7)'),
             ('chr1:(6,7)', 'chr1:(5,10)'), ('chr1:(5,10)', 'chr1:(20,30)'),
             ('chr1:(5,10)', 'chr10:(5,10)'), ('chr1:(5,10)', ':(5,10)'),
             (':(5,10)', ':(1,5)')) AS t(a, b);
SELECT 'chr1(5,10)'::locus;
\echo :LAST_ERROR_SQLSTATE
SELECT 'chr1:(5'::locus;
\echo :LAST_ERROR_SQLSTATE
SELECT locus(E'chr\x01', '(1,2)') IS NOT NULL AS control_byte_allowed;

-- The features of intinterval_chrom: chromosomes of very different
-- sizes, labels alike in their first eight bytes, the empty label,
-- reversed intervals, 60 scaffolds, NULL labels and spans, duplicates
-- and the 32-bit limits. A third is built sorted, the rest inserted.
SELECT setseed(0.53);
CREATE TABLE lf_all (id int, chrom text, span int_interval);
INSERT INTO lf_all
SELECT i,
       CASE WHEN i % 97 = 0 THEN NULL
            WHEN i % 7 = 0 THEN 'chr10'
            WHEN i % 11 = 0 THEN 'NC_000001.11'
            WHEN i % 13 = 0 THEN 'NC_000001.12'
            WHEN i % 17 = 0 THEN ''
            WHEN i % 19 = 0 THEN 'chrRev'
            WHEN i % 23 = 0 THEN 'scaffold_' || i % 60
            WHEN i % 29 = 0 THEN 'chr1000000'
            ELSE 'chr1' END,
       CASE WHEN i % 89 = 0 THEN NULL
            WHEN i % 19 = 0 THEN intpair_to_iint(b + len, b)
            WHEN i % 401 = 0 THEN intpair_to_iint(-2147483648, -2147483648 + len)
            WHEN i % 409 = 0 THEN intpair_to_iint(2147483647 - len, 2147483647)
            WHEN i % 5 = 0 THEN intpair_to_iint(300000, 300099)
            ELSE intpair_to_iint(b, b + len) END
FROM (SELECT i, (random() * 1000000)::int AS b, (random() ^ 3 * 20000)::int AS len
      FROM generate_series(1, 12000) AS i) AS s;
INSERT INTO lf_all VALUES (12001, 'chr2', '(500000,500100)');
CREATE TABLE lf AS SELECT * FROM lf_all WHERE id % 3 = 0;
CREATE INDEX lf_gist ON lf USING gist (locus(chrom, span));
INSERT INTO lf SELECT * FROM lf_all WHERE id % 3 <> 0 ORDER BY random();
VACUUM ANALYZE lf;

-- Queries: each label above and absent ones (chrY, 'chr1 ', one between
-- two present ones, one longer than any), windows inside, around the
-- duplicates, reversed and at the limits.
CREATE TABLE lq (qid int, chrom text, w int_interval);
INSERT INTO lq
SELECT row_number() OVER (), c, w
FROM unnest(ARRAY['chr1', 'chr10', 'chr2', 'NC_000001.11', 'NC_000001.12', '', 'chrRev', 'chrY',
                  'chr1 ', 'chr15', 'chr1000000', 'NC_000001.123456789', 'scaffold_7',
                  'scaffold_31', 'scaffold_44', 'scaffold_5']) AS c,
     unnest(ARRAY['(0,1000)', '(300050,300050)', '(499000,501000)', '(9000,8000)',
                  '(-2147483648,-2147483648)', '(2147483647,2147483647)', '(123456,654321)',
                  '(2000000,2000000)']::int_interval[]) AS w;

-- Per query: the ids of the features overlapping the window, holding it,
-- held by it, and the distances of its 5 nearest features on its label.
CREATE FUNCTION pg_temp.answers(c text, w int_interval,
                                OUT overlapping int[], OUT holding int[], OUT held int[],
                                OUT nearest5 float8[])
LANGUAGE sql AS $$
  SELECT (SELECT array_agg(id ORDER BY id) FROM lf WHERE locus(chrom, span) && locus(c, w)),
         (SELECT array_agg(id ORDER BY id) FROM lf WHERE locus(chrom, span) @> locus(c, w)),
         (SELECT array_agg(id ORDER BY id) FROM lf WHERE locus(chrom, span) <@ locus(c, w)),
         (SELECT array_agg(d) FROM (SELECT locus(chrom, span) <-> locus(c, w) AS d FROM lf
                                    WHERE chrom = c ORDER BY locus(chrom, span) <-> locus(c, w)
                                    LIMIT 5) AS s) $$;

-- Plans with disabled scans cost enough to be compiled by the JIT, for
-- a tenth of a second each.
SET jit = off;
SET enable_seqscan = off;
EXPLAIN (COSTS OFF) SELECT id FROM lf WHERE locus(chrom, span) && locus('chr2', '(1,5)');
EXPLAIN (COSTS OFF)
SELECT id FROM lf WHERE chrom = 'chr2' ORDER BY locus(chrom, span) <-> locus('chr2', '(7,7)') LIMIT 1;
CREATE TABLE by_index AS SELECT qid, a.* FROM lq, pg_temp.answers(chrom, w) AS a;
SET enable_indexscan = off;
EXPLAIN (COSTS OFF) SELECT id FROM lf WHERE locus(chrom, span) && locus('chr2', '(1,5)');
CREATE TABLE by_bitmap AS SELECT qid, a.* FROM lq, pg_temp.answers(chrom, w) AS a;
RESET enable_seqscan;
SET enable_bitmapscan = off;
CREATE TABLE by_seq AS SELECT qid, a.* FROM lq, pg_temp.answers(chrom, w) AS a;
RESET enable_indexscan;
RESET enable_bitmapscan;

-- The same answers as the two columns give without any index.
CREATE TABLE by_columns AS
SELECT qid,
       (SELECT array_agg(id ORDER BY id) FROM lf_all WHERE chrom = c AND span && w) AS overlapping,
       (SELECT array_agg(id ORDER BY id) FROM lf_all WHERE chrom = c AND span @> w) AS holding,
       (SELECT array_agg(id ORDER BY id) FROM lf_all WHERE chrom = c AND span <@ w) AS held
FROM lq AS q(qid, c, w);

-- Per label: queries, those with an overlap or a nearest feature, and
-- those whose index or bitmap answer differs from the sequential one,
-- or the sequential one from the two columns' (nearest searches through
-- the bitmap are sequential too).
SELECT format('%L', q.chrom) AS chrom, count(*) AS queries,
       count(*) FILTER (WHERE s.overlapping IS NOT NULL) AS with_overlap,
       count(*) FILTER (WHERE s.nearest5 IS NOT NULL) AS with_nearest,
       count(*) FILTER (WHERE row(i.*) IS DISTINCT FROM row(s.*)) AS index_differs,
       count(*) FILTER (WHERE (b.overlapping, b.holding, b.held)
                              IS DISTINCT FROM (s.overlapping, s.holding, s.held)) AS bitmap_differs,
       count(*) FILTER (WHERE (c.overlapping, c.holding, c.held)
                              IS DISTINCT FROM (s.overlapping, s.holding, s.held)) AS columns_differ
FROM lq AS q JOIN by_seq AS s USING (qid) JOIN by_index AS i USING (qid)
  JOIN by_bitmap AS b USING (qid) JOIN by_columns AS c USING (qid)
GROUP BY q.chrom ORDER BY q.chrom COLLATE "C";

-- Nearest searches without the test on the label reach other labels
-- only at infinite distance.
SET enable_seqscan = off;
SELECT chrom = 'chr2' AS on_chr2, locus(chrom, span) <-> 'chr2:(7,7)' AS d
FROM lf ORDER BY locus(chrom, span) <-> 'chr2:(7,7)' LIMIT 3;
RESET enable_seqscan;

-- The sorted build keeps each label's entries apart, for labels with
-- the sort's prefix (chr, from the first row) held whole and going on past
-- the abbreviation, and for labels below and above them: a count of
-- one label's 4,000 features reads under an eighth of the index (each
-- label holds a fifteenth).
CREATE TABLE lf_sorted AS
SELECT c.name AS chrom, intpair_to_iint(s * 50, s * 50 + 99) AS span
FROM unnest(ARRAY['chr1', 'chr2', 'chr10', 'chr1000', 'chr10000', 'chr10001', 'chrUn_KI270302v1',
                  'chrUn_KI270303v1', 'ch', 'MT', 'NC_000001.11', 'NC_000001.12', 'scaffold_17',
                  '', 'chs']) WITH ORDINALITY AS c(name, k),
     generate_series(1, 4000) AS s
ORDER BY k, s;
CREATE INDEX lf_sorted_i ON lf_sorted USING gist (locus(chrom, span));
VACUUM ANALYZE lf_sorted;
CREATE FUNCTION pg_temp.pages(q text) RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  plan json;
BEGIN
  EXECUTE 'EXPLAIN (ANALYZE, BUFFERS, TIMING OFF, SUMMARY OFF, FORMAT JSON) ' || q INTO plan;
  RETURN (plan -> 0 -> 'Plan' -> 'Plans' -> 0 -> 'Plans' -> 0 ->> 'Shared Hit Blocks')::bigint
       + (plan -> 0 -> 'Plan' -> 'Plans' -> 0 -> 'Plans' -> 0 ->> 'Shared Read Blocks')::bigint;
END $$;
SET enable_seqscan = off;
SET enable_indexscan = off;
SELECT max(p.pages) < pg_relation_size('lf_sorted_i') / 8192 / 8 AS apart,
       bool_and(n.count = 4000) AS counts_right
FROM (SELECT DISTINCT chrom FROM lf_sorted) AS c,
     pg_temp.pages(format('SELECT count(*) FROM lf_sorted WHERE locus(chrom, span) && locus(%L, %L)',
                          c.chrom, '(-2147483648,2147483647)')) AS p(pages),
     LATERAL (SELECT count(*) FROM lf_sorted AS f
              WHERE locus(f.chrom, f.span) && locus(c.chrom, '(-2147483648,2147483647)')) AS n;
RESET enable_seqscan;
RESET enable_indexscan;

DROP TABLE lf_all, lf, lq, by_index, by_bitmap, by_seq, by_columns, lf_sorted;
