-- int_interval distances and positions: <-> between intervals and to an
-- integer, @> and <@ with an integer, nearest-neighbour search through
-- the GiST index, and the operator classes' validity.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

SELECT opcname, amvalidate(oid) FROM pg_opclass
WHERE opcname IN ('int_interval_ops', 'gist_int_interval_ops') ORDER BY 1;

-- Separations and containment of positions: overlapping, touching,
-- adjacent and disjoint, reversed on either side, and the 32-bit limits
-- (their separation needs 64 bits).
SELECT a, b, a <-> b AS ab, b <-> a AS ba, a && b AS overlap
FROM (VALUES ('(1,5)'::int_interval, '(5,9)'::int_interval), ('(1,5)', '(6,9)'), ('(1,5)', '(8,9)'),
             ('(8,9)', '(1,5)'), ('(1,9)', '(3,4)'), ('(5,1)', '(3,3)'), ('(5,1)', '(0,9)'),
             ('(9,1)', '(5,1)'), ('(3,3)', '(7,2)'),
             ('(-2147483648,-2147483648)', '(2147483647,2147483647)'),
             ('(2147483647,-2147483648)', '(0,0)'),
             ('(-2147483648,2147483647)', '(2147483647,-2147483648)')) AS t(a, b);
SELECT a, x, a <-> x AS ax, x <-> a AS xa, a @> x AS holds, x <@ a AS lies_in
FROM (VALUES ('(1,5)'::int_interval, 1), ('(1,5)', 5), ('(1,5)', 0), ('(1,5)', 8), ('(5,1)', 3),
             ('(5,1)', 5), ('(5,1)', 0), ('(7,7)', 7),
             ('(-2147483648,-2147483648)', 2147483647), ('(2147483647,2147483647)', -2147483648),
             ('(-2147483648,2147483647)', 0)) AS t(a, x);

-- On random pairs, reversed ones included, <-> is 0 exactly when && holds,
-- matches its formula, and does not depend on the order of its arguments.
SELECT setseed(0.31);
SELECT count(*) AS pairs,
       count(*) FILTER (WHERE (a <-> b = 0) IS DISTINCT FROM (a && b)) AS zero_not_overlap,
       count(*) FILTER (WHERE a <-> b <> greatest(0, iint_low(b)::bigint - iint_high(a),
                                                  iint_low(a)::bigint - iint_high(b))) AS formula_differs,
       count(*) FILTER (WHERE a <-> b <> b <-> a) AS asymmetric,
       count(*) FILTER (WHERE a <-> iint_low(b) <> a <-> intpair_to_iint(iint_low(b), iint_low(b))
                           OR (a @> iint_low(b)) <> (a @> intpair_to_iint(iint_low(b), iint_low(b)))) AS position_differs
FROM (SELECT intpair_to_iint(x1, x2) AS a, intpair_to_iint(y1, y2) AS b
      FROM (SELECT (random() * 200)::int - 100 AS x1, (random() * 200)::int - 100 AS x2,
                   (random() * 200)::int - 100 AS y1, (random() * 200)::int - 100 AS y2
            FROM generate_series(1, 20000)) AS r) AS p;

-- 30,000 features: random, reversed, at the 32-bit limits, runs of
-- duplicates and a few NULL. The index is built by sorting 20,000 of
-- them; the rest is inserted.
SELECT setseed(0.77);
CREATE TABLE feat_all (id int, v int_interval);
INSERT INTO feat_all
SELECT i, CASE WHEN i % 500 = 0 THEN NULL
               WHEN i % 13 = 0 THEN intpair_to_iint(b + len, b)
               WHEN i % 401 = 0 THEN intpair_to_iint(-2147483648, -2147483648 + len)
               WHEN i % 409 = 0 THEN intpair_to_iint(2147483647 - len, 2147483647)
               WHEN i % 5 = 0 THEN intpair_to_iint(300000, 300099)
               ELSE intpair_to_iint(b, b + len) END
FROM (SELECT i, (random() * 10000000)::int AS b, (random() ^ 3 * 50000)::int AS len
      FROM generate_series(1, 30000) AS i) AS s;
CREATE TABLE feat AS SELECT * FROM feat_all WHERE id <= 20000;
CREATE INDEX feat_gist ON feat USING gist (v);
INSERT INTO feat SELECT * FROM feat_all WHERE id > 20000 ORDER BY random();
VACUUM ANALYZE feat;

-- Queries: random windows and positions, points inside the duplicates,
-- reversed windows and the limits, each asked for 1, 10 and 300 nearest.
CREATE TABLE nq (qid int, w int_interval);
INSERT INTO nq SELECT k, intpair_to_iint(c, c + (10 ^ (k % 5))::int)
FROM (SELECT k, (random() * 10400000)::int - 200000 AS c FROM generate_series(1, 24) AS k) AS s;
INSERT INTO nq VALUES (25, '(300050,300050)'), (26, '(9000,8000)'), (27, '(0,0)'),
  (28, '(-2147483648,-2147483648)'), (29, '(2147483647,2147483647)'),
  (30, '(2147483647,-2147483648)'), (31, '(20000000,20000000)');

-- The k nearest of one query, by interval or by its low bound: their
-- distances in the order returned, and whether a row came twice.
CREATE FUNCTION pg_temp.nearest(q int_interval, k int, by_position boolean)
RETURNS TABLE (dists bigint[], repeated boolean) LANGUAGE plpgsql AS $$
BEGIN
  IF by_position THEN
    RETURN QUERY SELECT array_agg(d ORDER BY rn), count(DISTINCT id) < count(*)
      FROM (SELECT id, v <-> iint_low(q) AS d, row_number() OVER () AS rn
            FROM (SELECT id, v FROM feat ORDER BY v <-> iint_low(q) LIMIT k) AS s) AS t;
  ELSE
    RETURN QUERY SELECT array_agg(d ORDER BY rn), count(DISTINCT id) < count(*)
      FROM (SELECT id, v <-> q AS d, row_number() OVER () AS rn
            FROM (SELECT id, v FROM feat ORDER BY v <-> q LIMIT k) AS s) AS t;
  END IF;
END $$;
CREATE TABLE nk (k int, by_position boolean);
INSERT INTO nk VALUES (1, false), (10, false), (300, false), (1, true), (10, true), (300, true);

SET enable_seqscan = off;
EXPLAIN (COSTS OFF) SELECT id FROM feat ORDER BY v <-> '(5,9)'::int_interval LIMIT 10;
EXPLAIN (COSTS OFF) SELECT id FROM feat ORDER BY v <-> 5 LIMIT 10;
CREATE TABLE knn_index AS SELECT qid, k, by_position, n.* FROM nq, nk, pg_temp.nearest(w, k, by_position) AS n;
RESET enable_seqscan;
SET enable_indexscan = off;
SET enable_bitmapscan = off;
EXPLAIN (COSTS OFF) SELECT id FROM feat ORDER BY v <-> 5 LIMIT 10;
CREATE TABLE knn_seq AS SELECT qid, k, by_position, n.* FROM nq, nk, pg_temp.nearest(w, k, by_position) AS n;
RESET enable_indexscan;
RESET enable_bitmapscan;

-- Per k and query kind: queries, how many found a distance 0, and
-- queries whose index answer differs from the sorted sequential one.
SELECT s.k, s.by_position, count(*) AS queries,
       count(*) FILTER (WHERE s.dists[1] = 0) AS nearest_overlaps,
       count(*) FILTER (WHERE i.dists IS DISTINCT FROM s.dists OR i.repeated) AS index_differs
FROM knn_seq s JOIN knn_index i USING (qid, k, by_position)
GROUP BY s.k, s.by_position ORDER BY s.by_position, s.k;

-- All rows by distance: NULL values come last, after every distance.
SET enable_seqscan = off;
SELECT count(*) AS rows, count(*) FILTER (WHERE d IS NULL) AS nulls,
       bool_and(d IS NULL) FILTER (WHERE rn > (SELECT count(v) FROM feat)) AS nulls_last
FROM (SELECT v <-> 1000 AS d, row_number() OVER () AS rn
      FROM (SELECT v FROM feat ORDER BY v <-> 1000) AS s) AS t;
RESET enable_seqscan;

-- The nearest feature of each read, through the index in a LATERAL
-- subquery, against the smallest distance found by brute force.
CREATE TABLE reads AS
SELECT r, intpair_to_iint(p, p + 99) AS span
FROM (SELECT r, (random() * 10000000)::int AS p FROM generate_series(1, 200) AS r) AS s;
SET enable_seqscan = off;
EXPLAIN (COSTS OFF)
SELECT r, n.d FROM reads, LATERAL (SELECT v <-> span AS d FROM feat ORDER BY v <-> span LIMIT 1) AS n;
CREATE TABLE nearest_index AS
SELECT r, n.d FROM reads, LATERAL (SELECT v <-> span AS d FROM feat ORDER BY v <-> span LIMIT 1) AS n;
RESET enable_seqscan;
SELECT count(*) AS reads,
       count(*) FILTER (WHERE i.d IS DISTINCT FROM
                        (SELECT min(f.v <-> reads.span) FROM feat AS f)) AS differs
FROM reads JOIN nearest_index AS i USING (r);

DROP TABLE feat_all, feat, nq, nk, knn_index, knn_seq, reads, nearest_index;
