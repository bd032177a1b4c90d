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

-- Compact leaf keys: labels on both sides of the edges of the names a
-- key holds by code (chr63 and chr64, chrM and chrMT, 59 and 60, chr01),
-- spans on both sides of the compact extent (131071 and 131072), reversed
-- ones and the 32-bit limits (on five labels); and 200 features of each
-- label in a stretch of its own, so that pages and keys across a change
-- of label hold the two labels at different places. Built sorted and inserted, every test
-- through the index answers as the sequential scan does, and index-only
-- scans of a generated column give back the values stored, byte for byte.
CREATE TABLE lc (id int, chrom text, span int_interval);
INSERT INTO lc
SELECT row_number() OVER (), l,
       intpair_to_iint(b, greatest(least(b::int8 + e, 2147483647), -2147483648)::int)
FROM unnest(ARRAY['chr1', 'chr9', 'chr10', 'chr63', 'chr64', 'chr0', 'chr01', 'chrX', 'chrY',
                  'chrM', 'chrMT', 'chrx', 'X', 'Y', 'MT', 'M', '1', '59', '60', '0', '01', 'chr',
                  'chr1_random', '']) AS l,
     unnest(ARRAY[0, 1, 131071, 131072, -1]) AS e,
     unnest(ARRAY[-2147483648, -5, 0, 1000, 2147352575, 2147352576]) AS b
WHERE b BETWEEN -5 AND 1000 OR l IN ('chr1', 'chr63', 'chr64', 'X', '');
INSERT INTO lc
SELECT 10000 + row_number() OVER (), chrom,
       intpair_to_iint(k * 1000000 + s * 50, k * 1000000 + s * 50 + s % 7 * 40)
FROM (SELECT chrom, (row_number() OVER (ORDER BY chrom COLLATE "C"))::int AS k
      FROM (SELECT DISTINCT chrom FROM lc) AS d) AS c,
     generate_series(1, 200) AS s;
CREATE TABLE lc_sorted AS SELECT * FROM lc ORDER BY chrom, span;
CREATE INDEX ON lc_sorted USING gist (locus(chrom, span));
CREATE TABLE lc_inserted (LIKE lc);
CREATE INDEX ON lc_inserted USING gist (locus(chrom, span));
INSERT INTO lc_inserted SELECT * FROM lc ORDER BY random();
VACUUM ANALYZE lc_sorted, lc_inserted;
CREATE TABLE lcq AS
SELECT row_number() OVER () AS qid, locus(c.l, w) AS q
FROM (SELECT chrom, min(iint_low(span)) FILTER (WHERE id > 10000) FROM lc GROUP BY chrom
      UNION ALL VALUES ('chr2', 3000000), ('chr6', 3000000)) AS c(l, at),
     unnest(ARRAY['(-2147483648,-2147483640)', '(-5,-5)', '(0,0)', '(131071,131072)',
                  '(1000,132071)', '(132072,132072)', '(2147483647,2147483647)',
                  '(-2147483648,2147483647)']::int_interval[]
            || ARRAY[intpair_to_iint(at + 20, at + 50), intpair_to_iint(at + 5000, at + 5030),
                     intpair_to_iint(at + 9950, at + 9990)]) AS w;
CREATE FUNCTION pg_temp.lcanswers(tbl regclass) RETURNS TABLE (qid bigint, answer text)
LANGUAGE plpgsql AS $$
BEGIN
  RETURN QUERY EXECUTE format(
    'SELECT q.qid, concat_ws(''/'',
       (SELECT coalesce(array_agg(id ORDER BY id)::text, ''-'') FROM %1$s
        WHERE locus(chrom, span) && q.q),
       (SELECT array_agg(id ORDER BY id) FROM %1$s WHERE locus(chrom, span) @> q.q),
       (SELECT array_agg(id ORDER BY id) FROM %1$s WHERE locus(chrom, span) <@ q.q),
       (SELECT array_agg(d) FROM (SELECT locus(chrom, span) <-> q.q AS d FROM %1$s
                                  ORDER BY locus(chrom, span) <-> q.q LIMIT 3) AS n))
     FROM lcq AS q', tbl);
END $$;
CREATE TABLE lc_seq AS SELECT * FROM pg_temp.lcanswers('lc');
SET enable_seqscan = off;
SELECT t.tbl, count(*) FILTER (WHERE a.answer IS DISTINCT FROM s.answer) AS index_differs,
       count(*) FILTER (WHERE s.answer NOT LIKE '-%') AS with_overlap
FROM unnest(ARRAY['lc_sorted', 'lc_inserted']::regclass[]) AS t(tbl),
     pg_temp.lcanswers(t.tbl) AS a JOIN lc_seq AS s USING (qid)
GROUP BY t.tbl ORDER BY t.tbl::text;
ALTER TABLE lc_sorted ADD COLUMN loc locus GENERATED ALWAYS AS (locus(chrom, span)) STORED;
CREATE INDEX lc_sorted_loc ON lc_sorted USING gist (loc);
VACUUM ANALYZE lc_sorted;
CREATE FUNCTION pg_temp.stored(q locus) RETURNS text[] LANGUAGE sql AS $$
  SELECT array_agg(v ORDER BY v)
  FROM (SELECT loc::text || ' ' || pg_column_size(loc) FROM lc_sorted WHERE loc && q) AS f(v) $$;
RESET enable_seqscan;
SET enable_indexscan = off;
SET enable_bitmapscan = off;
CREATE TABLE lc_stored AS SELECT qid, pg_temp.stored(q) AS a FROM lcq;
RESET enable_indexscan;
SET enable_seqscan = off;
EXPLAIN (COSTS OFF) SELECT loc FROM lc_sorted WHERE loc && 'chr1:(0,10)';
SELECT count(*) AS queries, count(*) FILTER (WHERE s.a IS DISTINCT FROM pg_temp.stored(q.q))
  AS index_only_differs
FROM lcq AS q JOIN lc_stored AS s USING (qid);
RESET enable_seqscan;
RESET enable_bitmapscan;

-- Binary COPY round trip through the client: the empty label, a label of
-- 2,100 bytes, a colon in the label, NULL, a reversed span and the
-- limits; a value shorter than its span is refused, as is a zero byte in
-- the label (by the check of the text's encoding).
SELECT locus_send('chr1:(1,2)'), locus_send(':(-1,0)');
CREATE TEMP TABLE lbin (id int, v locus);
INSERT INTO lbin VALUES (1, 'chr1:(1,2)'), (2, ':(5,3)'), (3, NULL),
  (4, locus(repeat('contig_', 300), '(-2147483648,2147483647)')), (5, 'chrX:(0,131071)'),
  (6, 'a:b:(2147483647,-2147483648)');
\copy lbin TO 'test/results/locus.bin' (FORMAT binary)
CREATE TEMP TABLE lbin_dst (LIKE lbin);
\copy lbin_dst FROM 'test/results/locus.bin' (FORMAT binary)
SELECT count(*) AS rows, count(*) FILTER (WHERE s.v::text IS DISTINCT FROM d.v::text) AS changed,
       max(length(d.v::text)) AS longest
FROM lbin AS s FULL JOIN lbin_dst AS d USING (id);
CREATE TEMP TABLE lbin_bad (v bytea);
INSERT INTO lbin_bad VALUES ('\x0000000100');
\copy lbin_bad TO 'test/results/locus_short.bin' (FORMAT binary)
UPDATE lbin_bad SET v = '\x00000001000000026300';
\copy lbin_bad TO 'test/results/locus_zero.bin' (FORMAT binary)
-- \copy does not set LAST_ERROR_SQLSTATE: show the SQLSTATEs so.
\set VERBOSITY sqlstate
\copy lbin_dst (v) FROM 'test/results/locus_short.bin' (FORMAT binary)
\copy lbin_dst (v) FROM 'test/results/locus_zero.bin' (FORMAT binary)
\set VERBOSITY default
\copy lbin_dst (v) FROM 'test/results/locus_short.bin' (FORMAT binary)
SELECT count(*) AS rows_added FROM lbin_dst WHERE id IS NULL;

DROP TABLE lf_all, lf, lq, by_index, by_bitmap, by_seq, by_columns, lf_sorted, lc, lc_sorted,
  lc_inserted, lcq, lc_seq, lc_stored;
