-- stree_chains: chains of anchors between a reference's records and a
-- query assembly's records, on both strands.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/bases.psql

-- One base changed, at position pos of s.
CREATE FUNCTION pg_temp.mutate(s text, pos integer) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT overlay(s placing translate(substr(s, pos, 1), 'acgt', 'cgta') from pos for 1)
$$;

-- Reference records r1 (600 bases) and r2 (300). Query record q1 is r1
-- with its middle block (201-400) moved to the end and reverse
-- complemented, one base changed in its first block and one in the
-- moved block; q2 is r2 with its halves swapped.
CREATE TEMP TABLE ref AS
  SELECT pg_temp.bases('one', 600) AS r1, pg_temp.bases('two', 300) AS r2;
CREATE TEMP TABLE asm AS
  SELECT stree_build_agg(s ORDER BY k) AS tree, stree_spans_agg(s ORDER BY k) AS spans
  FROM ref, LATERAL (VALUES (1, r1), (2, r2)) AS v(k, s);
CREATE TEMP TABLE qry AS
  SELECT string_agg(s, 'n' ORDER BY k) AS query, stree_spans_agg(s ORDER BY k) AS spans
  FROM ref, LATERAL (VALUES
    (1, pg_temp.mutate(substr(r1, 1, 200), 100) || substr(r1, 401, 200)
        || pg_temp.mutate(revcomp(substr(r1, 201, 200)), 50)),
    (2, substr(r2, 151, 150) || substr(r2, 1, 150))) AS v(k, s);

-- q1: r1 1-200 (two anchors about the changed base) and 401-600 forward
-- in two chains (the jump of 200 bases costs more than the second block
-- gains), 201-400 reverse at 401-600 (two anchors); q2: the swapped
-- halves of r2 as two chains. A block's ends may reach a base or two
-- further where the neighbouring bases agree by chance.
SELECT c.* FROM asm, qry, stree_chains(asm.tree, asm.spans, qry.query, qry.spans) AS c;

-- Maximal matches find the same chains here.
SELECT c.record, c.refspan, c.queryrecord, c.queryspan, c.strand
FROM asm, qry, stree_chains(asm.tree, asm.spans, qry.query, qry.spans, 'maxmatch') AS c
EXCEPT
SELECT c.record, c.refspan, c.queryrecord, c.queryspan, c.strand
FROM asm, qry, stree_chains(asm.tree, asm.spans, qry.query, qry.spans) AS c;

-- A query map of q1's positions 201-600 only: the anchors of 1-200 are
-- dropped, and query positions count from the span's start.
SELECT c.* FROM asm, qry,
  stree_chains(asm.tree, asm.spans, qry.query, ARRAY[intpair_to_iint(201, 600)]) AS c;

-- The minimal score drops the chains below 199.5, the minimal span those
-- shorter than 175 bases on either side; a window of 1 still chains
-- neighbours.
SELECT c.refspan, c.queryspan, c.strand FROM asm, qry,
  stree_chains(asm.tree, asm.spans, qry.query, qry.spans, minscore => 199.5) AS c;
SELECT c.refspan, c.queryspan, c.strand FROM asm, qry,
  stree_chains(asm.tree, asm.spans, qry.query, qry.spans, minspan => 175) AS c;
SELECT c.refspan, c.queryspan, c.strand, c.anchors FROM asm, qry,
  stree_chains(asm.tree, asm.spans, qry.query, qry.spans, "window" => 1) AS c
WHERE c.anchors > 1;

-- A query shorter than the minimal length has no chain; its arguments
-- are checked all the same.
SELECT count(*) FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)]);

-- Errors: the search's own checks, then window, score, span, query map.
\set VERBOSITY terse
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], 'mumx');
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], minlength => 0);
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgx', ARRAY[intpair_to_iint(1, 4)]);
SELECT * FROM asm, stree_chains(asm.tree, ARRAY[intpair_to_iint(1, 10000)], 'acgt', ARRAY[intpair_to_iint(1, 4)]);
\set VERBOSITY default
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], "window" => 0);
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], minscore => 'NaN');
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], minspan => -1);
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', '{}');
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', ARRAY[[intpair_to_iint(1, 2)], [intpair_to_iint(3, 4)]]);
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', ARRAY[NULL::int_interval]);
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', ARRAY[intpair_to_iint(3, 2)]);
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', ARRAY[intpair_to_iint(0, 2)]);
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', ARRAY[intpair_to_iint(1, 5)]);
SELECT * FROM asm, stree_chains(asm.tree, asm.spans, 'acgt', ARRAY[intpair_to_iint(1, 2), intpair_to_iint(2, 4)]);
\echo :LAST_ERROR_SQLSTATE
