-- int_interval: type, text and binary I/O, casts, predicates, arithmetic.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

-- Type properties and the explicit casts.
SELECT typlen, typbyval, typalign, typstorage FROM pg_type WHERE typname = 'int_interval';
SELECT castsource::regtype, casttarget::regtype, castfunc::regproc, castcontext
FROM pg_cast WHERE 'int_interval'::regtype IN (castsource, casttarget) ORDER BY 1::text, 2::text;

-- Operators with their functions, commutators, negators and estimators.
SELECT oprname, oprcode, oprcom::regoper, oprnegate::regoper, oprrest, oprjoin
FROM pg_operator WHERE oprleft = 'int_interval'::regtype ORDER BY oprcode::text;

-- Index operator classes and the strategies they bind.
SELECT am.amname, opc.opcname, opc.opcdefault, amop.amopstrategy, amop.amopopr::regoper
FROM pg_opclass opc
JOIN pg_am am ON am.oid = opc.opcmethod
JOIN pg_amop amop ON amop.amopfamily = opc.opcfamily
WHERE opc.opcintype = 'int_interval'::regtype
ORDER BY 1, 4;

-- Text input: what follows the second integer is ignored, bounds are
-- never reordered; output has the fixed spacing, also through text.
SELECT input, input::int_interval AS value, iint_low(input::int_interval) AS low,
       iint_high(input::int_interval) AS high, input::text::int_interval AS via_text,
       iint_textout(input::int_interval) = iint_out(input::int_interval)::text AS text_out_same
FROM (VALUES ('(1,2)'), ('( 1 , 2 )'), ('(1 ,2'), ('(-5, +10)'), ('(1,2.5)'), ('(1,2)abc'),
             ('(10,5)'), (E'(\t7,\n8)'), ('(-2147483648,2147483647)'), ('(2147483647,-2147483648)'),
             ('(-0,000000000000000000042)')) AS t(input);

-- Refused text input: syntax (22P02) and bounds outside 32 bits (22003).
CREATE FUNCTION pg_temp.try(query text) RETURNS text LANGUAGE plpgsql AS $$
BEGIN
  EXECUTE query;
  RETURN 'ok';
EXCEPTION WHEN others THEN
  RETURN SQLSTATE || ': ' || SQLERRM;
END $$;
SELECT input, pg_temp.try(format('SELECT %L::int_interval', input)) AS iint_in,
       pg_temp.try(format('SELECT %L::text::int_interval', input)) AS iint_textin
FROM (VALUES (' (1,2)'), ('[1,2]'), ('(1;2)'), ('(1)'), ('(,2)'), (''), ('('), ('(1,'),
             ('(+,2)'), ('(1,- 2)'), ('(2147483648,1)'), ('(1,-2147483649)'),
             ('(1,99999999999999999999999999)')) AS t(input);
SELECT '(1;2)'::int_interval;
\echo :LAST_ERROR_SQLSTATE
SELECT '( 1 , 4294967297 )'::int_interval;
\echo :LAST_ERROR_SQLSTATE

-- Constructors and casts from integers.
SELECT integer_to_iint(5), 5::int_interval AS cast, intpair_to_iint(7, 3),
       intpair_to_iint(-2147483648, 2147483647);

-- Binary form: two big-endian 32-bit integers.
SELECT v, iint_send(v)
FROM (VALUES ('(1,2)'::int_interval), ('(-1,0)'), ('(-2147483648,2147483647)')) AS t(v);

-- Binary COPY round trip through the client, NULL and extremes included.
CREATE TEMP TABLE bin_src (id int, v int_interval);
INSERT INTO bin_src VALUES (1, '(1,2)'), (2, '(10,5)'), (3, NULL), (4, '(-1,-1)'),
  (5, '(-2147483648,2147483647)'), (6, '(2147483647,-2147483648)');
\copy bin_src TO 'test/results/intinterval.bin' (FORMAT binary)
CREATE TEMP TABLE bin_dst (LIKE bin_src);
\copy bin_dst FROM 'test/results/intinterval.bin' (FORMAT binary)
SELECT count(*) AS rows, count(*) FILTER (WHERE s.v IS DISTINCT FROM d.v) AS changed
FROM bin_src s FULL JOIN bin_dst d USING (id);

-- Binary input of the wrong length is refused.
CREATE TEMP TABLE bin_bad (v bytea);
INSERT INTO bin_bad VALUES ('\x00000001');
\copy bin_bad TO 'test/results/intinterval_short.bin' (FORMAT binary)
\copy bin_dst (v) FROM 'test/results/intinterval_short.bin' (FORMAT binary)
UPDATE bin_bad SET v = '\x000000010000000200000003';
\copy bin_bad TO 'test/results/intinterval_long.bin' (FORMAT binary)
\copy bin_dst (v) FROM 'test/results/intinterval_long.bin' (FORMAT binary)
-- \copy does not set LAST_ERROR_SQLSTATE: show the two SQLSTATEs so.
\set VERBOSITY sqlstate
\copy bin_dst (v) FROM 'test/results/intinterval_short.bin' (FORMAT binary)
\copy bin_dst (v) FROM 'test/results/intinterval_long.bin' (FORMAT binary)
\set VERBOSITY default
SELECT count(*) AS rows_added FROM bin_dst WHERE id IS NULL;

-- Order and position of pairs: comparison and every predicate.
SELECT a, b, iint_compare(a, b) AS cmp, a < b AS lt, a <= b AS le, a = b AS eq,
       a >= b AS ge, a > b AS gt, a << b AS left, a &< b AS overleft, a && b AS overlaps,
       a &> b AS overright, a >> b AS right, a ~= b AS same, a @> b AS contains,
       a <@ b AS contained
FROM (VALUES ('(5,9)'::int_interval, '(1,10)'::int_interval), ('(3,9)', '(5,9)'),
             ('(1,9)', '(1,12)'), ('(4,9)', '(1,9)'), ('(2,8)', '(2,8)'), ('(1,5)', '(5,9)'),
             ('(1,5)', '(6,9)'), ('(6,9)', '(1,5)'), ('(1,5)', '(0,5)'), ('(1,5)', '(1,3)'),
             ('(5,3)', '(4,4)'), ('(1,9)', '(5,3)'), ('(0,2147483647)', '(0,-1)'),
             ('(0,-1)', '(0,2147483647)'), ('(2147483647,0)', '(-2147483648,0)'),
             ('(0,-2147483648)', '(0,0)')) AS t(a, b);

-- Over every pair of a set with extreme and reversed values, the sign of
-- iint_compare, the ordering operators and the paired predicates agree.
CREATE TEMP TABLE grid AS
SELECT intpair_to_iint(l, h) AS v
FROM unnest(ARRAY[-2147483648, -1, 0, 1, 5, 2147483647]) AS l,
     unnest(ARRAY[-2147483648, -1, 0, 3, 2147483647]) AS h;
SELECT count(*) AS pairs,
       count(*) FILTER (WHERE sign(iint_compare(a.v, b.v)) <> CASE WHEN a.v < b.v THEN -1 WHEN a.v = b.v THEN 0 ELSE 1 END
                           OR (a.v > b.v) <> (b.v < a.v) OR (a.v <= b.v) <> NOT (a.v > b.v)
                           OR (a.v >= b.v) <> NOT (a.v < b.v)
                           OR sign(iint_compare(a.v, b.v)) <> -sign(iint_compare(b.v, a.v))) AS order_faults,
       count(*) FILTER (WHERE (a.v ~= b.v) <> (a.v = b.v) OR (a.v <@ b.v) <> (b.v @> a.v)
                           OR (a.v && b.v) <> (b.v && a.v) OR (a.v << b.v) <> (b.v >> a.v)) AS pair_faults
FROM grid a, grid b;
-- Sorting uses the same order: by high, then low.
SELECT string_agg(v::text, ' ' ORDER BY v) FROM (VALUES ('(1,10)'::int_interval), ('(5,9)'), ('(3,9)'), ('(10,5)')) AS t(v);

-- Distances, join, common part and span.
SELECT a, b, iint_distance_low(a, b) AS d_low, iint_distance_high(a, b) AS d_high,
       iint_distance_center(a, b) AS d_center, iint_distance(a, b) AS dist,
       iint_distance(b, a) AS dist_ba, iint_join(a, b), iint_overlap(a, b), iint_span(a, b)
FROM (VALUES ('(1,5)'::int_interval, '(4,9)'::int_interval), ('(10,20)', '(0,0)'), ('(0,0)', '(10,20)'),
             ('(0,0)', '(0,3)'), ('(0,10)', '(4,5)'), ('(4,5)', '(0,10)'), ('(1,5)', '(8,9)'),
             ('(1,5)', '(6,9)'), ('(1,5)', '(5,9)'), ('(1,10)', '(3,4)'), ('(1,10)', '(1,10)'),
             ('(-2147483648,0)', '(-1,2147483647)'), ('(2147483647,2147483647)', '(0,0)')) AS t(a, b);

-- Size and widened intervals.
SELECT a, iint_size(a) AS size FROM (VALUES ('(3,7)'::int_interval), ('(4,4)'), ('(5,3)'),
  ('(-2147483648,-2)'), ('(1,2147483647)'), ('(2147483647,-2147483648)')) AS t(a);
SELECT a, d1, d2, iint_buffer1(a, d1) AS buffer1, iint_buffer2(a, d1, d2) AS buffer2
FROM (VALUES ('(10,20)'::int_interval, 5, 5), ('(10,20)', 10, 0), ('(10,20)', 11, 0),
             ('(10,20)', -1, 1), ('(10,20)', 3, 100), ('(10,20)', 0, -1), ('(-5,3)', 0, 0),
             ('(0,2147483647)', 0, 0), ('(5,2147483640)', 5, 7)) AS t(a, d1, d2);

-- Results that do not fit in 32 bits raise 22003 instead of wrapping.
SELECT call, pg_temp.try('SELECT ' || call) AS result
FROM (VALUES ('iint_size(''(-2147483648,2147483647)'')'), ('iint_size(''(0,2147483647)'')'),
             ('iint_distance_low(''(2147483647,0)'', ''(-1,0)'')'),
             ('iint_distance_high(''(0,-2147483648)'', ''(0,1)'')'),
             ('iint_distance_center(''(2147483647,2147483647)'', ''(-2147483648,-2147483648)'')'),
             ('iint_distance(''(2147483647,2147483647)'', ''(-2,-2)'')'),
             ('iint_buffer1(''(1,2147483647)'', 1)'), ('iint_buffer2(''(5,2147483640)'', 0, 8)')) AS t(call);
SELECT iint_size('(-2147483648,2147483647)');
\echo :LAST_ERROR_SQLSTATE

-- Strict functions and operators answer NULL to a NULL argument.
SELECT iint_low(NULL) IS NULL AS low, iint_size(NULL) IS NULL AS size,
       iint_compare(NULL, '(1,2)') IS NULL AS compare, (NULL::int_interval && '(1,2)') IS NULL AS overlaps,
       iint_span('(1,2)', NULL) IS NULL AS span, iint_buffer2('(1,2)', 1, NULL) IS NULL AS buffer2,
       intpair_to_iint(1, NULL) IS NULL AS intpair, NULL::text::int_interval IS NULL AS textin,
       NULL::int_interval::text IS NULL AS textout;
