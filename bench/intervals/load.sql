SET client_min_messages = warning;
DROP TABLE IF EXISTS bench_src, bench_iint, bench_range, bench_pair, bench_win, bench_feat,
  bench_reads, bench_wide;
SELECT setseed(0.42) \g /dev/null
-- Intervals and features alike: start uniform, length log-uniform from
-- 10 to 10 * 10^decades.
CREATE FUNCTION pg_temp.genome(n int, decades int) RETURNS TABLE (low int, high int)
LANGUAGE sql AS $$
  SELECT s, s + len - 1
  FROM (SELECT floor(random() * 250000001)::int AS s,
               floor(exp(ln(10) + random() * ln(10) * decades))::int AS len
        FROM generate_series(1, n)) AS g $$;
CREATE TABLE bench_src AS SELECT * FROM pg_temp.genome(1000000, 4);
CREATE TABLE bench_feat AS SELECT * FROM pg_temp.genome(100000, 4);
CREATE TABLE bench_wide AS SELECT intpair_to_iint(low, high) AS v FROM pg_temp.genome(1000000, 6);
-- Windows of log-uniform width 100 .. 1,000,000.
CREATE TABLE bench_win AS
SELECT row_number() OVER () AS id, s AS low, s + w - 1 AS high
FROM (SELECT floor(random() * 250000001)::int AS s,
             floor(exp(ln(100) + random() * ln(10000)))::int AS w
      FROM generate_series(1, 2000)) AS g;
-- Reads of 100 to 150 bases.
CREATE TABLE bench_reads AS
SELECT intpair_to_iint(s, s + len - 1) AS span
FROM (SELECT floor(random() * 250000001)::int AS s, 100 + floor(random() * 51)::int AS len
      FROM generate_series(1, 100000)) AS g;
CREATE TABLE bench_iint AS SELECT intpair_to_iint(low, high) AS v FROM bench_src;
CREATE TABLE bench_range AS SELECT int4range(low, high, '[]') AS v FROM bench_src;
CREATE TABLE bench_pair AS SELECT low, high FROM bench_src;
VACUUM ANALYZE bench_iint;
VACUUM ANALYZE bench_range;
VACUUM ANALYZE bench_pair;
VACUUM ANALYZE bench_feat;
VACUUM ANALYZE bench_reads;
VACUUM ANALYZE bench_wide;
