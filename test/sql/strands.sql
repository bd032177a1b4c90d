-- stree_matches against brute force: maximal matches, MUM candidates and
-- MUMs, a/c/g/t only or all symbols, both strands in forward query
-- positions, and multi-record trees.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/outcome_detail.psql

-- Whether r[i] and q[j] match: equal, and a, c, g or t when acgt.
CREATE FUNCTION pg_temp.same(r text, i int, q text, j int, acgt boolean) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$
  SELECT substr(r, i, 1) = substr(q, j, 1) AND (NOT acgt OR substr(q, j, 1) IN ('a', 'c', 'g', 't'))
$$;

-- Every maximal match of r and q of at least minlength, by definition.
CREATE FUNCTION pg_temp.mems(r text, q text, minlength int, acgt boolean)
RETURNS TABLE (length int, refpos int, querypos int)
LANGUAGE plpgsql AS $$
DECLARE
  k int;
BEGIN
  FOR i IN 1 .. length(r) LOOP
    FOR j IN 1 .. length(q) LOOP
      CONTINUE WHEN i > 1 AND j > 1 AND pg_temp.same(r, i - 1, q, j - 1, acgt);
      k := 0;
      WHILE i + k <= length(r) AND j + k <= length(q) AND pg_temp.same(r, i + k, q, j + k, acgt) LOOP
        k := k + 1;
      END LOOP;
      IF k >= minlength THEN
        length := k; refpos := i; querypos := j;
        RETURN NEXT;
      END IF;
    END LOOP;
  END LOOP;
END $$;

CREATE FUNCTION pg_temp.occurrences(s text, w text) RETURNS int
LANGUAGE sql IMMUTABLE AS $$
  SELECT count(*)::int FROM generate_series(1, length(s) - length(w) + 1) AS p
  WHERE substr(s, p, length(w)) = w
$$;

-- Brute-force rows of one strand: the query as searched (forward, or the
-- reverse complement) with query positions turned forward. MUMs occur
-- once in the reference and once in the searched strand.
CREATE FUNCTION pg_temp.brute(r text, q text, kind text, minlength int, acgt boolean)
RETURNS TABLE (strand text, length int, refpos int, querypos int)
LANGUAGE sql AS $$
  SELECT s.strand, m.length, m.refpos,
         CASE s.strand WHEN '+' THEN m.querypos ELSE length(q) - m.querypos - m.length + 2 END
  FROM (VALUES ('+', q), ('-', revcomp(q))) AS s(strand, query),
       pg_temp.mems(r, s.query, minlength, acgt) AS m
  WHERE kind = 'maxmatch'
     OR (kind = 'mum' AND pg_temp.occurrences(r, substr(r, m.refpos, m.length)) = 1
         AND pg_temp.occurrences(s.query, substr(r, m.refpos, m.length)) = 1)
$$;

-- Random small texts with ambiguity codes and repeats: the query is made
-- partly of pieces of the reference, on either strand.
SELECT setseed(0.25);
CREATE TEMP TABLE cases AS
SELECT c, r, q, 1 + (c % 4) AS minlength
FROM (SELECT c, r,
             substr(r, 1 + (random() * 10)::int, 12) || rnd2 ||
             revcomp(substr(r, 1 + (random() * 10)::int, 10)) || substr(r, 3, 6) AS q
      FROM (SELECT c,
                   (SELECT string_agg(substr('acgtacgtacgtnrs', 1 + (random() * 14)::int, 1), '')
                    FROM generate_series(1, 20 + c % 10) WHERE c > 0) AS r,
                   (SELECT string_agg(substr('acgtacgtn', 1 + (random() * 8)::int, 1), '')
                    FROM generate_series(1, 8) WHERE c > 0) AS rnd2
            FROM generate_series(1, 60) AS c) AS t) AS u;

-- Every case, kind and matching mode: the rows equal brute force.
SELECT kind, acgt, count(*) AS cases,
       count(*) FILTER (WHERE missing = 0 AND extra = 0) AS equal,
       sum(rows) AS rows
FROM (SELECT k.kind, a.acgt,
             (SELECT count(*) FROM (SELECT * FROM pg_temp.brute(r, q, k.kind, minlength, a.acgt)
                                    EXCEPT ALL
                                    SELECT strand, length, refpos, querypos
                                    FROM stree_matches(r::stree, q, k.kind, 'both', minlength, a.acgt)) AS d) AS missing,
             (SELECT count(*) FROM (SELECT strand, length, refpos, querypos
                                    FROM stree_matches(r::stree, q, k.kind, 'both', minlength, a.acgt)
                                    EXCEPT ALL
                                    SELECT * FROM pg_temp.brute(r, q, k.kind, minlength, a.acgt)) AS d) AS extra,
             (SELECT count(*) FROM stree_matches(r::stree, q, k.kind, 'both', minlength, a.acgt)) AS rows
      FROM cases, (VALUES ('maxmatch'), ('mum')) AS k(kind), (VALUES (true), (false)) AS a(acgt)) AS x
GROUP BY kind, acgt ORDER BY kind, acgt;

-- MUM candidates are the maximal matches that are the longest match at
-- their query position and occur once in the reference; MUMs are among them.
SELECT count(*) AS cases,
       count(*) FILTER (WHERE NOT EXISTS (
         SELECT strand, length, refpos, querypos FROM stree_matches(r::stree, q, 'mum', 'both', minlength)
         EXCEPT SELECT strand, length, refpos, querypos FROM stree_matches(r::stree, q, 'mumcand', 'both', minlength))) AS mums_are_candidates,
       count(*) FILTER (WHERE NOT EXISTS (
         SELECT strand, length, refpos, querypos FROM stree_matches(r::stree, q, 'mumcand', 'both', minlength)
         EXCEPT SELECT * FROM pg_temp.brute(r, q, 'maxmatch', minlength, true))) AS candidates_are_maximal,
       count(*) FILTER (WHERE NOT EXISTS (
         SELECT FROM stree_matches(r::stree, q, 'mumcand', 'both', minlength) AS m
         WHERE pg_temp.occurrences(r, substr(r, m.refpos, m.length)) <> 1)) AS candidates_unique
FROM cases;

-- Reverse-strand rows: the reverse complement of the query slice is the
-- reference slice; rows come by strand, forward ones by ascending query
-- position, reverse ones by descending.
SELECT count(*) AS rows,
       count(*) FILTER (WHERE substr(r, refpos, length) =
                              CASE strand WHEN '+' THEN substr(q, querypos, length)
                                          ELSE revcomp(substr(q, querypos, length)) END) AS slices_equal
FROM cases, stree_matches(r::stree, q, 'maxmatch', 'both', minlength, false);
SELECT count(*) AS cases,
       count(*) FILTER (WHERE ordered) AS in_documented_order
FROM (SELECT c, bool_and(ok) AS ordered
      FROM (SELECT c, coalesce(lag(strand) OVER w < strand
                               OR (lag(strand) OVER w = strand AND strand = '+' AND lag(querypos) OVER w <= querypos)
                               OR (lag(strand) OVER w = strand AND strand = '-' AND lag(querypos + length) OVER w >= querypos + length),
                               true) AS ok
            FROM cases, LATERAL (SELECT row_number() OVER () AS n, * FROM stree_matches(r::stree, q, 'maxmatch', 'both', minlength)) AS m
            WINDOW w AS (PARTITION BY c ORDER BY n)) AS o
      GROUP BY c) AS p;

-- Strand choice and worked cases: acgtt on the reverse strand is aacgt
-- at forward position 2; n runs never match unless acgtonly is false.
SELECT strands, m.* FROM (VALUES ('forward'), ('reverse'), ('both')) AS s(strands),
       stree_matches('ggaacgtcc', 'tacgttnnnn', strands => s.strands, minlength => 4) AS m;
SELECT * FROM stree_matches('acgnnnnacg', 'tnnnnt', minlength => 3);
SELECT * FROM stree_matches('acgnnnnacg', 'tnnnnt', minlength => 3, acgtonly => false);

-- Multi-record trees: the rows are those of each record searched alone,
-- with positions in the record, whatever the matching mode.
CREATE TEMP TABLE records AS
SELECT c, k, substr(r, 1 + 8 * (k - 1), 6 + k) AS seq
FROM cases, generate_series(1, 3) AS k WHERE c <= 25;
CREATE TEMP TABLE multi AS
SELECT c, stree_build_agg(seq ORDER BY k) AS tree, stree_spans_agg(seq ORDER BY k) AS spans
FROM records GROUP BY c;
SELECT acgt, count(*) AS cases, count(*) FILTER (WHERE equal) AS equal
FROM (SELECT m.c, a.acgt,
             (SELECT array_agg(x ORDER BY x) FROM (
                SELECT ROW(s.record, s.strand, s.length, s.refpos, s.querypos)::text AS x
                FROM stree_matches(m.tree, m.spans, cs.q, 'maxmatch', 'both', cs.minlength, a.acgt) AS s) AS y)
             IS NOT DISTINCT FROM
             (SELECT array_agg(x ORDER BY x) FROM (
                SELECT ROW(rc.k, b.strand, b.length, b.refpos, b.querypos)::text AS x
                FROM records AS rc, pg_temp.brute(rc.seq, cs.q, 'maxmatch', cs.minlength, a.acgt) AS b
                WHERE rc.c = m.c) AS y) AS equal
      FROM multi AS m JOIN cases AS cs USING (c), (VALUES (true), (false)) AS a(acgt)) AS t
GROUP BY acgt ORDER BY acgt;
SELECT tree, spans, m.*
FROM (SELECT stree_build_agg(s ORDER BY k) AS tree, stree_spans_agg(s ORDER BY k) AS spans
      FROM (VALUES (1, 'acgtac'), (2, 'gtt'), (3, 'acgtac')) AS v(k, s)) AS t,
     stree_matches(tree, spans, 'acgtacgtt', 'mum', 'forward', 3) AS m;

-- Record maps with gaps: rows only of the records and spans the map has.
-- One entry over two records: record 1 only (the matches of record 2 are
-- not reported); two entries over three records: nothing of record 3.
SELECT * FROM stree_matches('acgtacgtnggttaacc', '{"(1,8)"}'::int_interval[], 'ggttaaccacgt', minlength => 4);
SELECT * FROM stree_matches('acgtacgtnggttaaccnttttgggg', '{"(1,8)","(10,17)"}'::int_interval[],
                            'ttttggggacgtacgt', 'maxmatch', 'forward', 4);
-- A span over part of a record: the maximal match acgtaccc is cut to the
-- span's cgtac; the MUM acgtaccc, partly outside, is not reported.
SELECT k.kind, a.acgtonly, m.*
FROM (VALUES ('maxmatch'), ('mum')) AS k(kind), (VALUES (true), (false)) AS a(acgtonly),
     stree_matches('ggacgtacccnttt', '{"(4,8)"}'::int_interval[], 'acgtaccc', k.kind, 'forward', 3, a.acgtonly) AS m
ORDER BY 1, 2 DESC;

-- Malformed maps: SQLSTATE 22023, the detail naming the record and the
-- bound it breaks, over a tree of 9 positions (acgt n acgt); spans that
-- touch are valid.
SELECT map, pg_temp.outcome_detail(
         format($$SELECT * FROM stree_matches('acgtnacgt', %L::int_interval[], 'acgt')$$, map))
FROM (VALUES ('{"(1,4)","(6,10)"}'), ('{"(1,2147483647)"}'), ('{"(0,4)"}'), ('{"(-3,4)"}'),
             ('{"(1,4)","(4,9)"}'), ('{"(1,4)","(1,4)"}'), ('{"(6,9)","(1,4)"}'),
             ('{"(1,4)","(5,9)"}'), ('{"(1,4)","(4,3)"}'), ('{"(1,4)",NULL}'), ('{NULL}'),
             ('{}'), ('{{"(1,4)"},{"(6,9)"}}')) AS c(map);
-- A bad map is refused even when the query can have no row.
SELECT pg_temp.outcome_detail($$SELECT * FROM stree_matches('acgt', '{"(2,5)"}'::int_interval[], '')$$);

-- Random gapped maps over the multi-record trees above: spans anywhere
-- in the tree (parts of records, across the n between two, touching),
-- and random subsets of the aggregate's spans. Every row's record is in
-- the map and its match within that record's span; the maximal matches
-- are those of each span's text searched alone; the MUMs and MUM
-- candidates are those of the search without a map that lie within one
-- span.
CREATE FUNCTION pg_temp.randomspans(len int) RETURNS int_interval[]
LANGUAGE plpgsql AS $$
DECLARE
  spans int_interval[] := '{}';
  low int := 1 + (random() * 3)::int;
  high int;
BEGIN
  WHILE low <= len LOOP
    high := least(len, low + (random() * 10)::int);
    spans := spans || format('(%s,%s)', low, high)::int_interval;
    low := high + 1 + (random() * 4)::int;
  END LOOP;
  RETURN spans;
END $$;
SELECT setseed(0.75);
CREATE TEMP TABLE gapped AS
SELECT m.c, f.family, m.tree, t.text, cs.q, cs.minlength,
       CASE f.family WHEN 'anywhere' THEN pg_temp.randomspans(length(t.text))
                     ELSE (SELECT array_agg(sp ORDER BY i)
                           FROM unnest(m.spans) WITH ORDINALITY AS u(sp, i)
                           WHERE i = 1 + m.c % 3 OR random() < 0.5) END AS map
FROM multi AS m JOIN cases AS cs USING (c),
     LATERAL (SELECT string_agg(seq, 'n' ORDER BY k) AS text FROM records AS rc WHERE rc.c = m.c) AS t,
     (VALUES ('anywhere'), ('records')) AS f(family);
CREATE FUNCTION pg_temp.rows(g gapped, kind text, acgt boolean) RETURNS text[]
LANGUAGE sql AS $$
  SELECT array_agg(x ORDER BY x) FROM (
    SELECT ROW(s.record, s.strand, s.length, s.refpos, s.querypos)::text AS x
    FROM stree_matches(g.tree, g.map, g.q, kind, 'both', g.minlength, acgt) AS s) AS y
$$;
CREATE FUNCTION pg_temp.expected(g gapped, kind text, acgt boolean) RETURNS text[]
LANGUAGE sql AS $$
  SELECT array_agg(x ORDER BY x) FROM (
    SELECT ROW(u.j, b.strand, b.length, b.refpos, b.querypos)::text AS x
    FROM unnest(g.map) WITH ORDINALITY AS u(sp, j),
         pg_temp.brute(substr(g.text, iint_low(u.sp), iint_size(u.sp)), g.q, 'maxmatch',
                       g.minlength, acgt) AS b
    WHERE kind = 'maxmatch'
    UNION ALL
    SELECT ROW(u.j, s.strand, s.length, s.refpos - iint_low(u.sp) + 1, s.querypos)::text
    FROM stree_matches(g.tree, g.q, kind, 'both', g.minlength, acgt) AS s,
         unnest(g.map) WITH ORDINALITY AS u(sp, j)
    WHERE kind <> 'maxmatch' AND s.refpos >= iint_low(u.sp)
      AND s.refpos + s.length - 1 <= iint_high(u.sp)) AS y
$$;
SELECT family, kind, acgt, count(*) AS cases,
       count(*) FILTER (WHERE inside) AS rows_inside_their_span,
       count(*) FILTER (WHERE pg_temp.rows(g, kind, acgt) IS NOT DISTINCT FROM
                              pg_temp.expected(g, kind, acgt)) AS equal,
       sum(rows) > 0 AS some_rows
FROM gapped AS g, (VALUES ('maxmatch', true), ('maxmatch', false), ('mumcand', true),
                          ('mum', true)) AS k(kind, acgt),
     LATERAL (SELECT count(*) AS rows,
                     coalesce(bool_and(s.record BETWEEN 1 AND cardinality(g.map)
                                       AND s.refpos >= 1
                                       AND s.refpos + s.length - 1 <= iint_size(g.map[s.record])),
                              true) AS inside
              FROM stree_matches(g.tree, g.map, g.q, k.kind, 'both', g.minlength, k.acgt) AS s) AS r
GROUP BY family, kind, acgt ORDER BY family, kind, acgt;

-- Query assemblies: three pieces of each case's query joined by n, with
-- a map of random spans (anywhere: parts of records, across an n), a
-- random subset of the aggregate's spans (records), or one random span
-- on each side (single), over the gapped tree maps above. The maximal
-- matches are those of each pair of a tree span and a query span
-- searched alone; the MUMs are the brute-force MUMs of the whole tree
-- and query that lie within one span of each map, and the MUM
-- candidates those of the search without maps; positions in the spans.
CREATE TEMP TABLE queryrecords AS
SELECT c, k, substr(q, 1 + 11 * (k - 1), 9 + 2 * k) AS seq
FROM cases, generate_series(1, 3) AS k WHERE c <= 25;
SELECT setseed(0.375);
CREATE TEMP TABLE assemblies AS
SELECT g.c, f.family, g.tree, g.text, g.minlength, qa.q,
       CASE f.family WHEN 'single' THEN g.map[1:1] ELSE g.map END AS map,
       CASE f.family WHEN 'anywhere' THEN pg_temp.randomspans(length(qa.q))
                     WHEN 'single' THEN (pg_temp.randomspans(length(qa.q)))[2:2]
                     ELSE (SELECT array_agg(sp ORDER BY i)
                           FROM unnest(qa.spans) WITH ORDINALITY AS u(sp, i)
                           WHERE i = 1 + g.c % 3 OR random() < 0.5) END AS qmap
FROM gapped AS g,
     LATERAL (SELECT string_agg(seq, 'n' ORDER BY k) AS q, stree_spans_agg(seq ORDER BY k) AS spans
              FROM queryrecords AS qr WHERE qr.c = g.c) AS qa,
     (VALUES ('anywhere', 'anywhere'), ('records', 'records'), ('anywhere', 'single')) AS f(gfamily, family)
WHERE g.family = f.gfamily;
CREATE FUNCTION pg_temp.bothrows(a assemblies, kind text, acgt boolean) RETURNS text[]
LANGUAGE sql AS $$
  SELECT array_agg(x ORDER BY x) FROM (
    SELECT ROW(s.record, s.queryrecord, s.strand, s.length, s.refpos, s.querypos)::text AS x
    FROM stree_matches(a.tree, a.map, a.q, a.qmap, kind, 'both', a.minlength, acgt) AS s) AS y
$$;
CREATE FUNCTION pg_temp.bothexpected(a assemblies, kind text, acgt boolean) RETURNS text[]
LANGUAGE sql AS $$
  SELECT array_agg(x ORDER BY x) FROM (
    SELECT ROW(u.j, v.k, b.strand, b.length, b.refpos, b.querypos)::text AS x
    FROM unnest(a.map) WITH ORDINALITY AS u(sp, j), unnest(a.qmap) WITH ORDINALITY AS v(sp, k),
         pg_temp.brute(substr(a.text, iint_low(u.sp), iint_size(u.sp)),
                       substr(a.q, iint_low(v.sp), iint_size(v.sp)), 'maxmatch', a.minlength, acgt) AS b
    WHERE kind = 'maxmatch'
    UNION ALL
    SELECT ROW(u.j, v.k, s.strand, s.length, s.refpos - iint_low(u.sp) + 1,
               s.querypos - iint_low(v.sp) + 1)::text
    FROM (SELECT * FROM pg_temp.brute(a.text, a.q, 'mum', a.minlength, acgt) WHERE kind = 'mum'
          UNION ALL
          SELECT strand, length, refpos, querypos
          FROM stree_matches(a.tree, a.q, kind, 'both', a.minlength, acgt) WHERE kind = 'mumcand') AS s,
         unnest(a.map) WITH ORDINALITY AS u(sp, j), unnest(a.qmap) WITH ORDINALITY AS v(sp, k)
    WHERE s.refpos >= iint_low(u.sp) AND s.refpos + s.length - 1 <= iint_high(u.sp)
      AND s.querypos >= iint_low(v.sp) AND s.querypos + s.length - 1 <= iint_high(v.sp)) AS y
$$;
SELECT family, kind, acgt, count(*) AS cases,
       count(*) FILTER (WHERE pg_temp.bothrows(a, kind, acgt) IS NOT DISTINCT FROM
                              pg_temp.bothexpected(a, kind, acgt)) AS equal,
       count(*) FILTER (WHERE pg_temp.bothrows(a, kind, acgt) IS NOT NULL) AS with_rows
FROM assemblies AS a, (VALUES ('maxmatch', true), ('maxmatch', false), ('mumcand', true),
                              ('mum', true), ('mumcand', false), ('mum', false)) AS k(kind, acgt)
WHERE acgt OR kind = 'maxmatch' OR family = 'single'
GROUP BY family, kind, acgt ORDER BY family, kind, acgt;
-- A worked case: gtaa at position 3 of query record 2 (ccgtaa) is the
-- reverse complement of ttac at the start of tree record 1: a - row in
-- that record's forward positions.
SELECT * FROM stree_matches('ttaccgtnaaaa', '{"(1,7)","(9,12)"}'::int_interval[], 'aaaanccgtaa',
                            '{"(1,4)","(6,11)"}'::int_interval[], minlength => 4);

-- Malformed query maps: 22023 with the reference map's checks, naming
-- the record and the bound, over a query of 9 positions; a bad query map
-- is refused even when the query can have no row; MUM searches over all
-- symbols refuse a query map of several records.
SELECT map, pg_temp.outcome_detail(
         format($$SELECT * FROM stree_matches('acgtnacgt', '{"(1,9)"}'::int_interval[], 'acgtnacgt', %L::int_interval[])$$, map))
FROM (VALUES ('{"(1,4)","(6,10)"}'), ('{"(0,4)"}'), ('{"(1,4)","(4,9)"}'), ('{"(6,9)","(1,4)"}'),
             ('{"(1,4)","(4,3)"}'), ('{"(1,4)",NULL}'), ('{}'), ('{{"(1,4)"},{"(6,9)"}}')) AS c(map);
SELECT input, pg_temp.outcome_detail(input) FROM (VALUES
  ($$SELECT * FROM stree_matches('acgt', '{"(1,4)"}'::int_interval[], 'ac', '{"(1,3)"}'::int_interval[])$$),
  ($$SELECT * FROM stree_matches('acgt', '{"(1,4)"}'::int_interval[], '', '{"(1,1)"}'::int_interval[])$$),
  ($$SELECT * FROM stree_matches('acgt', '{"(1,4)"}'::int_interval[], 'acgtnacgt', '{"(1,4)","(6,9)"}'::int_interval[], 'mumcand', acgtonly => false)$$),
  ($$SELECT * FROM stree_matches('acgt', '{"(1,4)"}'::int_interval[], 'acgtnacgt', '{"(1,9)"}'::int_interval[], 'mumcand', acgtonly => false)$$)
) AS c(input);

-- Calls of the 1.1 overloads still resolve to them (rows without
-- queryrecord), positional and named (an untyped literal after the
-- query is a kind); a query map, typed or named, picks the new one.
CREATE FUNCTION pg_temp.withqueryrecord(call text) RETURNS boolean
LANGUAGE plpgsql AS $$
DECLARE
  found boolean;
BEGIN
  EXECUTE format('SELECT to_jsonb(m) ? %L FROM %s AS m LIMIT 1', 'queryrecord', call) INTO found;
  RETURN found;
END $$;
SELECT call, pg_temp.withqueryrecord(call) AS with_queryrecord
FROM (VALUES
  ($$stree_matches('acgt', 'acgt', 'maxmatch', 'both', 2)$$),
  ($$stree_matches('acgt', 'acgt', minlength => 2)$$),
  ($$stree_matches('acgt', '{"(1,4)"}'::int_interval[], 'acgt', 'mum', 'forward', 2)$$),
  ($$stree_matches('acgt', '{"(1,4)"}'::int_interval[], 'acgt', minlength => 2)$$),
  ($$stree_matches(tree => 'acgt', records => '{"(1,4)"}', query => 'acgt', kind => 'mum', minlength => 2)$$),
  ($$stree_matches('acgt', '{"(1,4)"}'::int_interval[], 'acgt', '{"(1,4)"}'::int_interval[], minlength => 2)$$),
  ($$stree_matches('acgt', '{"(1,4)"}'::int_interval[], 'acgt', queryrecords => '{"(1,4)"}', minlength => 2)$$)
) AS c(call);

-- Argument errors.
SELECT input, pg_temp.outcome_detail(input) FROM (VALUES
  ($$SELECT * FROM stree_matches('acgt', 'acgt', 'mems')$$),
  ($$SELECT * FROM stree_matches('acgt', 'acgt', strands => 'plus')$$),
  ($$SELECT * FROM stree_matches('acgt', 'acgt', minlength => 0)$$),
  ($$SELECT * FROM stree_matches('acgt', 'acGt')$$),
  ($$SELECT * FROM stree_matches('acgtnacgt', '{"(1,4)","(6,9)"}'::int_interval[], 'acgt', 'mum', acgtonly => false)$$),
  ($$SELECT stree_build_agg(s) FROM (VALUES ('acgt'), ('')) AS v(s)$$),
  ($$SELECT stree_spans_agg(s) FROM (VALUES ('acgt'), (NULL)) AS v(s)$$)
) AS c(input);
SELECT count(*) AS none FROM stree_matches('acgt', '');
SELECT stree_build_agg(s) IS NULL AS no_tree, stree_spans_agg(s) IS NULL AS no_spans
FROM (SELECT 'acgt' WHERE false) AS v(s);

-- LIMIT in the select list ends the search after the rows it needs.
SELECT (stree_matches(repeat('acgt', 500)::stree, repeat('acgt', 500), minlength => 4)).length LIMIT 3;

-- Threads change nothing: a 300,000-base query (long enough to be cut into
-- slices, with a few n) against a tree of 30,000 bases and of its three
-- records gives the same rows in the same order with one search thread
-- and with eight.
SELECT setseed(0.5);
CREATE TEMP TABLE longseqs AS
SELECT (SELECT string_agg(CASE WHEN random() < 0.00002 THEN 'n'
                               ELSE substr('acgt', 1 + (random() * 3.999)::int, 1) END, '')
        FROM generate_series(1, 300000)) AS q,
       (SELECT string_agg(substr('acgt', 1 + (random() * 3.999)::int, 1), '')
        FROM generate_series(1, 30000)) AS r;
CREATE TEMP TABLE longtrees AS
SELECT r::stree AS tree, NULL::int_interval[] AS spans, q FROM longseqs
UNION ALL
SELECT stree_build_agg(s ORDER BY k), stree_spans_agg(s ORDER BY k), q
FROM longseqs, LATERAL (VALUES (1, substr(r, 1, 9000)), (2, substr(r, 9001, 12000)),
                               (3, substr(r, 21001))) AS v(k, s)
GROUP BY q;
CREATE FUNCTION pg_temp.digests(threads int)
RETURNS TABLE (records boolean, kind text, acgtonly boolean, rows bigint, digest text)
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM set_config('seqmora.search_threads', threads::text, true);
  RETURN QUERY
  SELECT t.spans IS NOT NULL, k.kind, a.acgtonly, count(*),
         md5(string_agg(m::text, ',' ORDER BY m.i))
  FROM longtrees AS t, (VALUES ('maxmatch'), ('mumcand'), ('mum')) AS k(kind),
       (VALUES (true), (false)) AS a(acgtonly),
       LATERAL (SELECT s.*, row_number() OVER () AS i
                FROM (SELECT * FROM stree_matches(t.tree, t.q, k.kind, 'both', 10, a.acgtonly)
                      WHERE t.spans IS NULL
                      UNION ALL
                      SELECT * FROM stree_matches(t.tree, t.spans, t.q, k.kind, 'both', 10,
                                                  a.acgtonly)) AS s) AS m
  WHERE a.acgtonly OR k.kind = 'maxmatch' OR t.spans IS NULL
  GROUP BY 1, 2, 3;
END $$;
BEGIN;
SET LOCAL max_parallel_workers_per_gather = 7;
SELECT o.records, o.kind, o.acgtonly, o.rows > 100 AS many,
       o.rows = e.rows AND o.digest = e.digest AS same
FROM pg_temp.digests(1) AS o JOIN pg_temp.digests(8) AS e USING (records, kind, acgtonly)
ORDER BY 1, 2, 3;
COMMIT;
