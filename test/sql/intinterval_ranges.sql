-- int_interval as int4range, and sets of intervals merged and covered.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

CREATE FUNCTION pg_temp.try(query text) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
  v text;
BEGIN
  EXECUTE query INTO v;
  RETURN v;
EXCEPTION WHEN others THEN
  RETURN SQLSTATE || ': ' || SQLERRM;
END $$;

-- To int4range: [low, high + 1); a reversed interval holds no integer and
-- gives the empty range; a high of 2147483647 has no exclusive bound.
SELECT v, pg_temp.try(format('SELECT %L::int_interval::int4range', v)) AS range
FROM (VALUES ('(1,5)'), ('(5,5)'), ('(-2147483648,-2147483648)'), ('(-2147483648,2147483646)'),
             ('(5,1)'), ('(2147483647,-2147483648)'), ('(0,2147483647)'),
             ('(2147483647,2147483647)')) AS t(v);
SELECT '(1,2147483647)'::int_interval::int4range;
\echo :LAST_ERROR_SQLSTATE

-- From int4range: (lower, upper - 1) of the canonical form; an empty or
-- unbounded range is refused with 22023.
SELECT r, pg_temp.try(format('SELECT %L::int4range::int_interval', r)) AS iint
FROM (VALUES ('[3,7)'), ('(3,8]'), ('[4,4]'), ('[-2147483648,2147483647)'), ('empty'), ('[3,3)'),
             ('[3,)'), ('(,3]'), ('(,)')) AS t(r);
SELECT '[3,)'::int4range::int_interval;
\echo :LAST_ERROR_SQLSTATE
SELECT 'empty'::int4range::int_interval;
\echo :LAST_ERROR_SQLSTATE

-- Random intervals: the round trip keeps them, and the range operators
-- on the casts agree with the interval's own.
SELECT setseed(0.17);
CREATE TEMP TABLE pairs AS
SELECT intpair_to_iint(a, a + la) AS x, intpair_to_iint(b, b + lb) AS y
FROM (SELECT (random() * 200)::int - 100 AS a, (random() * 30)::int AS la,
             (random() * 200)::int - 100 AS b, (random() * 30)::int AS lb
      FROM generate_series(1, 2000)) AS g;
SELECT count(*) AS pairs,
       count(*) FILTER (WHERE NOT x::int4range::int_interval = x) AS round_trip_differs,
       count(*) FILTER (WHERE (x && y) <> (x::int4range && y::int4range)) AS overlap_differs,
       count(*) FILTER (WHERE (x @> y) <> (x::int4range @> y::int4range)) AS contains_differs,
       count(*) FILTER (WHERE (x @> iint_low(y)) <> (x::int4range @> iint_low(y))) AS holds_differs,
       count(*) FILTER (WHERE iint_size(x) <> upper(x::int4range) - lower(x::int4range)) AS size_differs
FROM pairs;

-- Merging and coverage against range_agg and against the positions
-- counted one by one: 300 groups of up to 12 intervals on a short axis,
-- so that many overlap or touch, with reversed and NULL ones among them.
CREATE TEMP TABLE groups AS
SELECT g, CASE WHEN random() < 0.05 THEN NULL
               WHEN random() < 0.1 THEN intpair_to_iint(s + len + 1, s)
               ELSE intpair_to_iint(s, s + len) END AS v
FROM (SELECT g, (random() * 100)::int - 50 AS s, (random() * 8)::int AS len
      FROM generate_series(1, 300) AS g, generate_series(1, 1 + (random() * 11)::int)) AS t;
CREATE TEMP TABLE merged AS
SELECT g, iint_merge_agg(v) AS merged, iint_coverage_agg(v) AS coverage,
       iint_covered(array_agg(v)) AS covered,
       CASE WHEN range_agg(v::int4range) IS NOT NULL
            THEN ARRAY(SELECT unnest(range_agg(v::int4range))) END AS ranges
FROM groups GROUP BY g;
SELECT count(*) AS groups,
       count(*) FILTER (WHERE merged::int4range[] IS DISTINCT FROM ranges) AS merge_differs,
       count(*) FILTER (WHERE coverage <> covered) AS aggregate_and_array_differ,
       count(*) FILTER (WHERE cardinality(merged) = 0) AS all_reversed_or_null
FROM merged;
SELECT count(*) AS coverage_differs
FROM merged AS m
JOIN (SELECT g, count(DISTINCT x) AS bases
      FROM groups LEFT JOIN LATERAL generate_series(iint_low(v), iint_high(v)) AS x ON true
      GROUP BY g) AS b USING (g)
WHERE m.coverage <> b.bases;

-- Cases at the edges: touching intervals merge, ends of the 32-bit range,
-- no row or only NULL rows (NULL, as range_agg gives), only reversed
-- rows, or reversed and NULL ones (empty), NULL array elements, a
-- two-dimensional array.
SELECT label, iint_merge_agg(v) AS merged, iint_coverage_agg(v) AS coverage,
       iint_covered(array_agg(v)) AS covered
FROM (VALUES ('touching', '(1,2)'::int_interval), ('touching', '(3,4)'), ('touching', '(6,6)'),
             ('nested', '(1,10)'), ('nested', '(2,3)'), ('nested', '(10,10)'),
             ('whole axis', '(-2147483648,0)'), ('whole axis', '(1,2147483647)'),
             ('far ends', '(2147483647,2147483647)'), ('far ends', '(-2147483648,-2147483648)'),
             ('reversed', '(5,1)'), ('reversed', NULL),
             ('only NULL', NULL), ('only NULL', NULL)) AS t(label, v)
GROUP BY label ORDER BY label;
SELECT iint_merge_agg(v) IS NULL AS no_rows, iint_coverage_agg(v) IS NULL AS no_rows_coverage
FROM (SELECT '(1,2)'::int_interval WHERE false) AS t(v);
SELECT a, iint_covered(a::int_interval[])
FROM (VALUES ('{}'), ('{NULL}'), ('{"(1,5)",NULL,"(3,9)"}'), ('{{"(1,5)","(7,8)"},{"(8,9)","(4,2)"}}'))
  AS t(a);

-- In a parallel plan the workers' sets are serialised, merged, and
-- combined by the leader: the same figures as a plan without workers.
CREATE TEMP TABLE many AS SELECT v FROM groups, generate_series(1, 200) WHERE v IS NOT NULL;
CREATE TABLE par AS SELECT * FROM many;
ANALYZE par;
SELECT iint_merge_agg(v) AS serial_merged, iint_coverage_agg(v) AS serial_coverage
FROM par \gset
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET max_parallel_workers_per_gather = 2;
EXPLAIN (COSTS OFF) SELECT iint_merge_agg(v) FROM par;
SELECT iint_merge_agg(v) = :'serial_merged' AS merged_same,
       iint_coverage_agg(v) = :serial_coverage AS coverage_same
FROM par;
-- Workers that see no row send no set: the leader gets NULLs alone.
SELECT iint_merge_agg(v) IS NULL AS none_merged, iint_coverage_agg(v) IS NULL AS none_covered
FROM par WHERE iint_low(v) > 2147483000;
RESET max_parallel_workers_per_gather;
DROP TABLE par;

