-- One search, whatever the door: maxmatch, maxmatch0, maxmatchcount,
-- stree_matches and the reference functions give the same rows for the
-- same search and the same errors for the same bad arguments.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/outcome_detail.psql

-- Random trees and queries with ambiguity codes, the queries partly made
-- of pieces of the tree.
SELECT setseed(0.75);
CREATE TEMP TABLE pairs AS
SELECT c, r, q, 1 + c % 6 AS minlength
FROM (SELECT c, r, substr(r, 1 + floor(random() * 20)::int, 5 + c % 15) || rnd || substr(r, 7, 9) AS q
      FROM (SELECT c,
                   (SELECT string_agg(substr('acgtacgtacgtn', 1 + floor(random() * 13)::int, 1), '')
                    FROM generate_series(1, 30 + c % 50) WHERE c > 0) AS r,
                   (SELECT string_agg(substr('acgtacgtn', 1 + floor(random() * 9)::int, 1), '')
                    FROM generate_series(1, 4 + c % 9) WHERE c > 0) AS rnd
            FROM generate_series(1, 300) AS c) AS t) AS u;

-- maxmatch (value per call, in FROM and in the select list) = maxmatch0
-- = the forward rows of stree_matches over all symbols, row for row and
-- in order; maxmatchcount counts them, or says whether there is one.
SELECT kind, count(*) AS pairs, sum(n) AS rows,
       count(*) FILTER (WHERE a IS DISTINCT FROM b) AS maxmatch_differs,
       count(*) FILTER (WHERE a IS DISTINCT FROM p) AS selectlist_differs,
       count(*) FILTER (WHERE a IS DISTINCT FROM s) AS stree_matches_differs,
       count(*) FILTER (WHERE n <> k OR least(n, 1) <> f) AS count_differs
FROM pairs, (VALUES ('maxmatch', false), ('mumcand', true)) AS v(kind, mum),
     LATERAL (SELECT count(*), array_agg(row(l, rp, qp) ORDER BY o)
              FROM maxmatch0(r::stree, q, mum, minlength) WITH ORDINALITY AS m(l, rp, qp, o)) AS x(n, a),
     LATERAL (SELECT array_agg(row(l, rp, qp) ORDER BY o)
              FROM maxmatch(r::stree, q, mum, minlength) WITH ORDINALITY AS m(l, rp, qp, o)) AS y(b),
     LATERAL (SELECT array_agg(row((m).length, (m).refpos, (m).querypos))
              FROM (SELECT maxmatch(r::stree, q, mum, minlength)) AS z(m)) AS w(p),
     LATERAL (SELECT array_agg(row(m.length, m.refpos, m.querypos) ORDER BY o)
              FROM stree_matches(r::stree, q, kind, 'forward', minlength, false)
                   WITH ORDINALITY AS m(strand, length, refpos, querypos, record, o)) AS t(s),
     LATERAL (SELECT maxmatchcount(r::stree, q, mum, minlength, false),
                     maxmatchcount(r::stree, q, mum, minlength, true)) AS cnt(k, f)
GROUP BY kind ORDER BY kind;

-- The arguments' contract on every path: the rows a statement gives, or
-- its error. Minimal length 0 is the whole query for the 1.0 functions
-- and an error elsewhere; a negative one is an error everywhere; an
-- empty query is an error for the 1.0 functions and has no rows
-- elsewhere; a kind or strands unknown is the same error everywhere.
CREATE FUNCTION pg_temp.rows(statement text) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
  n bigint;
  detail text;
BEGIN
  EXECUTE 'SELECT count(*) FROM (' || statement || ') AS s' INTO n;
  RETURN n || ' rows';
EXCEPTION WHEN OTHERS THEN
  GET STACKED DIAGNOSTICS detail = PG_EXCEPTION_DETAIL;
  RETURN SQLSTATE || ': ' || SQLERRM || coalesce(nullif(' / ' || detail, ' / '), '');
END $$;
SELECT reference_add('paths', ARRAY['first', 'second'], ARRAY['acgtacgtt', 'ggacgtacg']);
CREATE TEMP TABLE doors (door text, call text);
INSERT INTO doors VALUES
  ('maxmatch', $$SELECT * FROM maxmatch('acgtacgt', %1$L, %2$L, %3$s)$$),
  ('maxmatch select list', $$SELECT maxmatch('acgtacgt', %1$L, %2$L, %3$s)$$),
  ('maxmatch0', $$SELECT * FROM maxmatch0('acgtacgt', %1$L, %2$L, %3$s)$$),
  ('maxmatchcount', $$SELECT pg_catalog.generate_series(1, maxmatchcount('acgtacgt', %1$L, %2$L, %3$s, false))$$),
  ('stree_matches', $$SELECT * FROM stree_matches('acgtacgt', %1$L, %4$L, %5$L, %3$s)$$),
  ('stree_matches map', $$SELECT * FROM stree_matches('acgtnacgt', '{"(1,4)","(6,9)"}', %1$L, %4$L, %5$L, %3$s)$$),
  ('reference_search', $$SELECT * FROM reference_search(%1$L, %4$L, %5$L, %3$s)$$),
  ('reference_search several', $$SELECT * FROM reference_search(ARRAY[%1$L], %4$L, %5$L, %3$s)$$),
  ('reference_count', $$SELECT pg_catalog.generate_series(1, hits::int) FROM reference_count(%1$L, %4$L, %5$L, %3$s)$$);
CREATE TEMP TABLE arguments (argument text, query text, mum boolean, minlength int, kind text, strands text);
INSERT INTO arguments VALUES
  ('minimal length 1', 'acgt', false, 1, 'maxmatch', 'forward'),
  ('minimal length 0', 'acgt', false, 0, 'maxmatch', 'forward'),
  ('minimal length -1', 'acgt', false, -1, 'maxmatch', 'forward'),
  ('empty query', '', false, 2, 'maxmatch', 'forward'),
  ('query ACGT', 'ACGT', false, 2, 'maxmatch', 'forward'),
  ('query longer than the tree', repeat('acgt', 5), true, 100, 'mumcand', 'both'),
  ('kind exact', 'acgt', false, 2, 'exact', 'forward'),
  ('kind empty', 'acgt', false, 2, '', 'forward'),
  ('strands plus', 'acgt', false, 2, 'maxmatch', 'plus');
SELECT argument, door,
       pg_temp.rows(format(call, query, mum, minlength, kind, strands)) AS outcome
FROM arguments, doors
WHERE door LIKE 'maxmatch%' = (argument NOT LIKE 'kind%' AND argument NOT LIKE 'strands%')
   OR door NOT LIKE 'maxmatch%'
ORDER BY argument, door;
SELECT pg_temp.rows($$SELECT reference_checksearch('mums', 'both')$$) AS kind,
       pg_temp.rows($$SELECT reference_checksearch('mum', 'forwards')$$) AS strands,
       pg_temp.rows($$SELECT reference_checksearch('mumcand', 'reverse')$$) AS good;
DELETE FROM seqmora_reference WHERE name = 'paths';
-- The reference functions refuse the same arguments however many
-- references they search, none included.
SELECT argument, door, pg_temp.rows(format(call, query, mum, minlength, kind, strands)) AS outcome
FROM arguments, doors
WHERE door LIKE 'reference%' AND argument IN ('minimal length 0', 'minimal length -1', 'kind exact', 'strands plus')
  AND NOT EXISTS (SELECT FROM seqmora_reference)
ORDER BY argument, door;

-- Progress is reported on every path: a query of 100,000 bases.
CREATE TEMP TABLE longquery AS SELECT repeat('acgtt', 20000) AS q;
SET seqmora.progress = on;
SELECT count(m) FROM (SELECT maxmatch('acgttacg', q, false, 8) AS m FROM longquery) AS s;
SELECT count(*) FROM longquery, maxmatch0('acgttacg', q, false, 8);
SELECT maxmatchcount('acgttacg', q, false, 8, false) FROM longquery;
SELECT count(*) FROM longquery, stree_matches('acgttacg', q, 'mum', 'both', 8);
SELECT count(*) FROM longquery, stree_matches('acgttacg', q, 'maxmatch', 'forward', 8, false);
RESET seqmora.progress;
