-- Maximal matches and MUM candidates of a query in a stored suffix tree,
-- by the value-per-call, the materialising and the counting function.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/outcome.psql

CREATE TEMP TABLE trees (name text, tree stree);
INSERT INTO trees VALUES ('acgtacgt', 'acgtacgt');

-- The worked cases in both modes, from all three functions.
CREATE TEMP TABLE worked (query text, mum boolean, minlength integer);
INSERT INTO worked VALUES
  ('acgt', false, 2), ('acgt', true, 2), ('gtac', true, 2), ('gtac', false, 2),
  ('acgt', false, 0), ('cgta', false, 0), ('acgta', false, 0),
  ('acgt', false, 5), ('ttttt', false, 1);
SELECT query, mum, minlength, m.*
FROM trees, worked, LATERAL maxmatch(tree, query, mum, minlength) AS m;
SELECT query, mum, minlength, m.*
FROM trees, worked, LATERAL maxmatch0(tree, query, mum, minlength) AS m;
SELECT query, mum, minlength,
       maxmatchcount(tree, query, mum, minlength, false) AS count,
       maxmatchcount(tree, query, mum, minlength, true) AS first
FROM trees, worked;

-- Errors: the query is checked before anything else. In the select list
-- all three functions work.
SELECT statement, pg_temp.outcome(statement)
FROM (VALUES
  ('SELECT * FROM maxmatch(''acgt'', '''', false, 2)'),
  ('SELECT * FROM maxmatch0(''acgt'', '''', true, 2)'),
  ('SELECT maxmatchcount(''acgt'', '''', false, 2, false)'),
  ('SELECT * FROM maxmatch(''acgt'', ''ACGT'', false, 2)'),
  ('SELECT * FROM maxmatch0(''acgt'', ''acgU'', false, 2)'),
  ('SELECT maxmatchcount(''acgt'', ''ac gt'', true, 2, false)'),
  ('SELECT * FROM maxmatch(''acgt'', ''ACGT'', false, 100)'),
  ('SELECT maxmatch0(''acgt'', ''acgt'', false, 2)'),
  ('SELECT maxmatch0(''acgt'', ''acgt'', false, 200)'),
  ('SELECT maxmatch(''acgt'', ''acgt'', false, 2)')
) AS v(statement);

-- NULL arguments give NULL or no rows.
SELECT maxmatchcount(NULL, 'acgt', false, 2, false) IS NULL AS count_null,
       (SELECT count(*) FROM maxmatch('acgt', NULL, false, 2)) AS maxmatch_rows,
       (SELECT count(*) FROM maxmatch0('acgt', 'acgt', NULL, 2)) AS maxmatch0_rows;

-- All three agree, row for row and in order, on random sequences and
-- queries in both modes (value per call in the select list and in FROM).
SELECT setseed(0.5);
CREATE TEMP TABLE cases AS
SELECT i, tree, query, mum, minlength
FROM (SELECT i,
             (SELECT string_agg(substr('acgt', 1 + (random() * 3.99)::int, 1), '')
              FROM generate_series(1, 40 + i * 5) WHERE i > 0) AS seq,
             (SELECT string_agg(substr('acgtn', 1 + (random() * 4.2)::int, 1), '')
              FROM generate_series(1, 10 + i * 2) WHERE i > 0) AS query,
             i % 2 = 0 AS mum, 1 + i % 5 AS minlength
      FROM generate_series(1, 60) AS i) AS s,
     LATERAL (SELECT stree_build(seq)) AS t(tree);
SELECT count(*) AS cases,
       sum(n) AS rows,
       count(*) FILTER (WHERE n <> c) AS count_differs,
       count(*) FILTER (WHERE a IS DISTINCT FROM b) AS rows_differ,
       count(*) FILTER (WHERE a IS DISTINCT FROM p) AS selectlist_differs
FROM cases,
     LATERAL (SELECT count(*), array_agg(row(l, r, q) ORDER BY o)
              FROM maxmatch0(tree, query, mum, minlength) WITH ORDINALITY AS m(l, r, q, o)) AS x(n, a),
     LATERAL (SELECT array_agg(row(l, r, q) ORDER BY o)
              FROM maxmatch(tree, query, mum, minlength) WITH ORDINALITY AS m(l, r, q, o)) AS y(b),
     LATERAL (SELECT array_agg(row((m).length, (m).refpos, (m).querypos))
              FROM (SELECT maxmatch(tree, query, mum, minlength)) AS z(m)) AS w(p),
     LATERAL (SELECT maxmatchcount(tree, query, mum, minlength, false)) AS k(c);

-- A query position with many matches is continued over several calls:
-- the first rows of a long run of one letter.
SELECT m.* FROM maxmatch(stree_build(repeat('a', 12)), 'aaaa', false, 3) AS m;

-- Queries read from a table column stored compressed, out of line and
-- with a short header give the same rows as the literal.
CREATE TEMP TABLE queries (kind text, query text);
ALTER TABLE queries ALTER COLUMN query SET STORAGE external;
INSERT INTO queries VALUES ('out of line', repeat('acgtacgtta', 300));
ALTER TABLE queries ALTER COLUMN query SET STORAGE extended;
INSERT INTO queries VALUES ('compressed', repeat('acgtacgtta', 300)), ('short header', 'acgtacgtta');
SELECT kind, pg_column_compression(query) IS NOT NULL AS compressed,
       pg_column_size(query) AS stored, octet_length(query) AS length FROM queries ORDER BY kind;
CREATE TEMP TABLE reftree AS SELECT stree_build(repeat('ttacgtacgt', 40) || 'gggacgtacgttacc') AS tree;
SELECT kind, mum,
       (SELECT array_agg(m) FROM maxmatch(tree, query, mum, 8) AS m)
         = (SELECT array_agg(m) FROM maxmatch(tree, literal, mum, 8) AS m) AS maxmatch,
       (SELECT array_agg(m) FROM (SELECT maxmatch(tree, query, mum, 8)) AS s(m))
         = (SELECT array_agg(m) FROM maxmatch(tree, literal, mum, 8) AS m) AS maxmatch_selectlist,
       (SELECT array_agg(m) FROM maxmatch0(tree, query, mum, 8) AS m)
         = (SELECT array_agg(m) FROM maxmatch0(tree, literal, mum, 8) AS m) AS maxmatch0,
       maxmatchcount(tree, query, mum, 8, false) = maxmatchcount(tree, literal, mum, 8, false) AS count,
       maxmatchcount(tree, query, mum, 8, false) AS matches
FROM queries, reftree, (VALUES (false), (true)) AS v(mum),
     LATERAL (SELECT CASE kind WHEN 'short header' THEN 'acgtacgtta'
                               ELSE repeat('acgtacgtta', 300) END) AS l(literal)
ORDER BY kind, mum;

-- A tree stored out of line in a table searches like the same tree built
-- in the query.
CREATE TEMP TABLE stored AS SELECT stree_build(repeat('acgtt', 2000) || 'ggg') AS tree;
SELECT pg_column_size(tree) AS stored_size,
       maxmatchcount(tree, 'acgttggg', false, 3, false) AS stored,
       maxmatchcount(stree_build(repeat('acgtt', 2000) || 'ggg'), 'acgttggg', false, 3, false) AS built
FROM stored;

-- Scans that end early (LIMIT, a closed cursor, an error after the first
-- row) release their engine blocks; another scan open in the same
-- statement keeps its own.
SET client_min_messages = debug1;
SELECT maxmatch(tree, 'acgtacgt', false, 2) FROM trees LIMIT 1;
SELECT m, (SELECT count(*) FROM (SELECT maxmatch(tree, 'acgt', false, (m).length - 2) LIMIT 1) AS s) AS inner
FROM (SELECT tree, maxmatch(tree, 'acgtacgt', false, 3) AS m FROM trees) AS t;
BEGIN;
DECLARE c CURSOR FOR SELECT maxmatch(tree, 'acgtacgt', false, 2) FROM trees;
FETCH 1 FROM c;
CLOSE c;
COMMIT;
-- The release after an error is reported before or after the error depending
-- on when the scan's context goes; the next scan's count of live blocks shows it.
SET client_min_messages = warning;
SELECT (m).length / ((m).refpos - 1) FROM (SELECT maxmatch(tree, 'acgt', false, 2) AS m FROM trees) AS s;
SET client_min_messages = debug1;
SELECT maxmatch(tree, 'gtac', true, 2) FROM trees;
RESET client_min_messages;

-- The tree argument is left unchanged by every search.
SELECT stree_send(tree) = stree_send('acgtacgt'::stree) AS unchanged FROM trees;
