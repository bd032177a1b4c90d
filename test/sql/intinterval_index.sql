-- int_interval indexes: GiST and B-tree scans find the rows that a
-- sequential scan finds, for every indexed operator, with the GiST index
-- built sorted and then grown by inserts.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
CREATE EXTENSION IF NOT EXISTS amcheck;
RESET client_min_messages;

-- 100,000 random intervals: mostly short, some long, some reversed,
-- some reaching the 32-bit limits, runs of duplicates, a few NULL. The
-- indexes are built on the first 70,000 (the GiST one by sorting), the
-- rest is inserted through penalty and split.
SELECT setseed(0.2026);
CREATE TABLE iv_all (id int, v int_interval);
INSERT INTO iv_all
SELECT i, CASE WHEN i % 1000 = 0 THEN NULL
               WHEN i % 97 = 0 THEN intpair_to_iint(b + len, b)
               WHEN i % 499 = 0 THEN intpair_to_iint(-2147483648, b)
               WHEN i % 503 = 0 THEN intpair_to_iint(b, 2147483647)
               WHEN i % 2003 = 0 THEN intpair_to_iint(2147483647, -2147483648)
               WHEN i % 7 = 0 THEN intpair_to_iint(4242, 4300 + i % 3)
               ELSE intpair_to_iint(b, b + len) END
FROM (SELECT i, (random() * 2000000)::int - 1000000 AS b, (random() ^ 4 * 100000)::int AS len
      FROM generate_series(1, 100000) AS i) AS s;
CREATE TABLE iv AS SELECT * FROM iv_all WHERE id <= 70000;
CREATE INDEX iv_gist ON iv USING gist (v) INCLUDE (id);
CREATE INDEX iv_btree ON iv USING btree (v);
INSERT INTO iv SELECT * FROM iv_all WHERE id > 70000 ORDER BY random();
VACUUM ANALYZE iv;

-- Queries: random windows of several widths, points, reversed windows,
-- extreme windows and values taken from the table.
CREATE TABLE q (qid int, w int_interval);
INSERT INTO q
SELECT k, intpair_to_iint(c, c + width)
FROM (SELECT k, (random() * 2000000)::int - 1000000 AS c, (10 ^ (k % 6))::int AS width
      FROM generate_series(1, 18) AS k) AS s;
INSERT INTO q VALUES (19, '(0,0)'), (20, '(500,400)'), (21, '(-1000,-2000)'),
  (22, '(-2147483648,2147483647)'), (23, '(2147483647,2147483647)'),
  (24, '(-2147483648,-2147483648)'), (25, '(2147483647,-2147483648)');
INSERT INTO q SELECT 25 + id / 97, v FROM iv WHERE id IN (97, 194, 499, 503, 2003, 12345, 54321);

-- Rows matching each query under a condition: count and digest of ids.
CREATE FUNCTION pg_temp.matches(cond text) RETURNS TABLE (qid int, n bigint, ids text)
LANGUAGE plpgsql AS $$
BEGIN
  RETURN QUERY EXECUTE format(
    'SELECT q.qid, count(iv.id), md5(string_agg(iv.id::text, '','' ORDER BY iv.id))
     FROM q LEFT JOIN iv ON %s GROUP BY q.qid', cond);
END $$;
-- The scan nodes of that query's plan.
CREATE FUNCTION pg_temp.scans(cond text) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
  line text;
  result text;
BEGIN
  FOR line IN EXECUTE format(
    'EXPLAIN (COSTS OFF) SELECT q.qid, count(iv.id) FROM q LEFT JOIN iv ON %s GROUP BY q.qid', cond)
  LOOP
    IF line ~ 'Scan' AND line !~ 'on q' THEN
      result := concat_ws(' / ', result, btrim(regexp_replace(line, '^[ ->]*', '')));
    END IF;
  END LOOP;
  RETURN result;
END $$;
-- Every operator, and the integer positions: each query's bounds, and
-- the integer commuted to the left of <@.
CREATE TABLE ops (op text);
INSERT INTO ops VALUES ('iv.v && q.w'), ('iv.v ~= q.w'), ('iv.v @> q.w'), ('iv.v <@ q.w'),
  ('iv.v @> iint_low(q.w)'), ('iint_high(q.w) <@ iv.v'),
  ('iv.v < q.w'), ('iv.v <= q.w'), ('iv.v = q.w'), ('iv.v >= q.w'), ('iv.v > q.w');

-- Index-only scans (the GiST index includes id), plain index scans,
-- bitmap scans and sequential scans.
SET enable_seqscan = off;
SET enable_bitmapscan = off;
SELECT op, pg_temp.scans(op) AS index_only_scan FROM ops;
CREATE TABLE via_only AS SELECT op, m.* FROM ops, pg_temp.matches(op) AS m;
SET enable_indexonlyscan = off;
SELECT op, pg_temp.scans(op) AS index_scan FROM ops;
CREATE TABLE via_index AS SELECT op, m.* FROM ops, pg_temp.matches(op) AS m;
SET enable_indexscan = off;
SET enable_bitmapscan = on;
SELECT op, pg_temp.scans(op) AS bitmap_scan FROM ops;
CREATE TABLE via_bitmap AS SELECT op, m.* FROM ops, pg_temp.matches(op) AS m;
SET enable_seqscan = on;
SET enable_bitmapscan = off;
SELECT op, pg_temp.scans(op) AS seq_scan FROM ops;
CREATE TABLE via_seq AS SELECT op, m.* FROM ops, pg_temp.matches(op) AS m;
RESET enable_seqscan;
RESET enable_indexscan;
RESET enable_indexonlyscan;
RESET enable_bitmapscan;

-- Per operator: queries, rows found, and queries where a scan differs.
SELECT s.op, count(*) AS queries, sum(s.n) AS rows,
       count(*) FILTER (WHERE (o.n, o.ids) IS DISTINCT FROM (s.n, s.ids)) AS index_only_differs,
       count(*) FILTER (WHERE (i.n, i.ids) IS DISTINCT FROM (s.n, s.ids)) AS index_differs,
       count(*) FILTER (WHERE (b.n, b.ids) IS DISTINCT FROM (s.n, s.ids)) AS bitmap_differs
FROM via_seq s
JOIN via_only o USING (op, qid)
JOIN via_index i USING (op, qid)
JOIN via_bitmap b USING (op, qid)
GROUP BY s.op ORDER BY s.op;

-- The B-tree is in order and indexes every row.
SELECT bt_index_parent_check('iv_btree', true);

-- Reversed intervals (k+2, k) are each contained in the points (k, k),
-- (k+1, k+1) and (k+2, k+2): inner keys must not hide them from <@.
CREATE TABLE rev AS SELECT k, intpair_to_iint(k + 2, k) AS v FROM generate_series(1, 5000) AS k;
CREATE INDEX rev_gist ON rev USING gist (v);
SET enable_seqscan = off;
SET enable_bitmapscan = off;
EXPLAIN (COSTS OFF)
SELECT count(*) FROM generate_series(1, 5002) AS x JOIN rev ON rev.v <@ intpair_to_iint(x, x);
SELECT count(*) FROM generate_series(1, 5002) AS x JOIN rev ON rev.v <@ intpair_to_iint(x, x);
SET enable_indexscan = off;
SET enable_bitmapscan = on;
SELECT count(*) FROM generate_series(1, 5002) AS x JOIN rev ON rev.v <@ intpair_to_iint(x, x);
RESET enable_seqscan;
RESET enable_indexscan;
RESET enable_bitmapscan;
SELECT count(*) FROM generate_series(1, 5002) AS x JOIN rev ON rev.v <@ intpair_to_iint(x, x);

DROP TABLE iv_all, iv, q, ops, via_only, via_index, via_bitmap, via_seq, rev;
