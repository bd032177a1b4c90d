-- seqmora 1.0 to 1.1: ALTER EXTENSION seqmora UPDATE TO '1.1'.
\echo Use "ALTER EXTENSION seqmora UPDATE TO '1.1'" to load this file. \quit

------------------------------------------------------------------------
-- Tree cache
------------------------------------------------------------------------

-- A tree is fetched once per backend or server and cached in plain form,
-- so the fetch cost matters little: let the column's compression apply.
-- This affects columns created from now on; see the upgrade notes.
ALTER TYPE stree SET (STORAGE = extended);

-- The trees cached by this session's backend and, with the library
-- preloaded, the shared copies of this database's trees.
CREATE FUNCTION stree_cache_info(OUT place text, OUT bytes bigint, OUT hits bigint,
                                 OUT pins integer, OUT last_use timestamptz)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME' LANGUAGE C VOLATILE STRICT PARALLEL RESTRICTED;
COMMENT ON FUNCTION stree_cache_info() IS
  'stored suffix trees cached in this backend (place backend or private) or in shared memory (shared): size, lookups that found them, holders, last use';

-- A search costs what a few thousand operators do: enough for the planner
-- to run a join of reads with a tree in parallel workers, small enough
-- that a statement of one read stays below jit_above_cost.
ALTER FUNCTION maxmatchcount(stree, text, boolean, integer, boolean) COST 2000;
ALTER FUNCTION maxmatch0(stree, text, boolean, integer) COST 2000;
ALTER FUNCTION maxmatch(stree, text, boolean, integer) COST 2000;

-- Intervals for annotation work: positions, nearest features, sorted
-- GiST build
------------------------------------------------------------------------

-- A holds the integer X.
CREATE FUNCTION iint_contains_int(int_interval, integer) RETURNS boolean
AS 'MODULE_PATHNAME', 'iint_contains_int' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION iint_contains_int(int_interval, integer) IS 'interval holds the integer';

-- The integer X lies in A.
CREATE FUNCTION int_contained_iint(integer, int_interval) RETURNS boolean
AS 'MODULE_PATHNAME', 'int_contained_iint' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION int_contained_iint(integer, int_interval) IS 'integer lies in the interval';

-- Distance of A to B: max(0, B.low - A.high, A.low - B.high); 0 exactly when they overlap.
CREATE FUNCTION iint_separation(int_interval, int_interval) RETURNS bigint
AS 'MODULE_PATHNAME', 'iint_separation' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION iint_separation(int_interval, int_interval) IS 'distance between two intervals, 0 when they overlap';

-- Distance of A to the integer X; 0 when A holds X.
CREATE FUNCTION iint_separation_int(int_interval, integer) RETURNS bigint
AS 'MODULE_PATHNAME', 'iint_separation_int' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION iint_separation_int(int_interval, integer) IS 'distance from an interval to an integer, 0 when it holds it';

-- Distance of the integer X to A; 0 when A holds X.
CREATE FUNCTION int_separation_iint(integer, int_interval) RETURNS bigint
AS 'MODULE_PATHNAME', 'int_separation_iint' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION int_separation_iint(integer, int_interval) IS 'distance from an integer to an interval, 0 when it holds it';

CREATE OPERATOR @> (
  LEFTARG = int_interval, RIGHTARG = integer, PROCEDURE = iint_contains_int,
  COMMUTATOR = '<@', RESTRICT = contsel, JOIN = contjoinsel
);
COMMENT ON OPERATOR @> (int_interval, integer) IS 'interval holds the integer';
CREATE OPERATOR <@ (
  LEFTARG = integer, RIGHTARG = int_interval, PROCEDURE = int_contained_iint,
  COMMUTATOR = '@>', RESTRICT = contsel, JOIN = contjoinsel
);
COMMENT ON OPERATOR <@ (integer, int_interval) IS 'integer lies in the interval';
CREATE OPERATOR <-> (
  LEFTARG = int_interval, RIGHTARG = int_interval, PROCEDURE = iint_separation,
  COMMUTATOR = '<->'
);
COMMENT ON OPERATOR <-> (int_interval, int_interval) IS 'distance between two intervals, 0 when they overlap';
CREATE OPERATOR <-> (
  LEFTARG = int_interval, RIGHTARG = integer, PROCEDURE = iint_separation_int,
  COMMUTATOR = '<->'
);
COMMENT ON OPERATOR <-> (int_interval, integer) IS 'distance from an interval to an integer, 0 when it holds it';
CREATE OPERATOR <-> (
  LEFTARG = integer, RIGHTARG = int_interval, PROCEDURE = int_separation_iint,
  COMMUTATOR = '<->'
);
COMMENT ON OPERATOR <-> (integer, int_interval) IS 'distance from an integer to an interval, 0 when it holds it';

-- GiST distance of an index key to an interval or a position: exact at
-- leaves, a lower bound at inner keys.
CREATE FUNCTION g_iint_distance(internal, int_interval, smallint, oid, internal)
RETURNS float8
AS 'MODULE_PATHNAME', 'g_iint_distance' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION g_iint_distance(internal, int_interval, smallint, oid, internal) IS 'GiST distance support for int_interval';

-- GiST sort support: CREATE INDEX sorts the keys and packs the pages.
CREATE FUNCTION g_iint_sortsupport(internal) RETURNS void
AS 'MODULE_PATHNAME', 'g_iint_sortsupport' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION g_iint_sortsupport(internal) IS 'GiST sort support for int_interval';

-- Positions (strategy 16 and 31 take an integer query), nearest-neighbour
-- ordering by <-> and the sorted build; inserts still use penalty and
-- picksplit.
ALTER OPERATOR FAMILY gist_int_interval_ops USING gist ADD
  OPERATOR 15 <-> (int_interval, int_interval) FOR ORDER BY integer_ops,
  OPERATOR 16 @> (int_interval, integer),
  OPERATOR 31 <-> (int_interval, integer) FOR ORDER BY integer_ops,
  FUNCTION 8 (int_interval, int_interval) g_iint_distance(internal, int_interval, smallint, oid, internal),
  FUNCTION 11 (int_interval, int_interval) g_iint_sortsupport(internal);

-- Workflow: files to rows, revcomp keeping case, multi-record trees and
-- one search over both strands
------------------------------------------------------------------------

-- FASTA and FASTQ files given as text, one row per record; sequences
-- without whitespace or line breaks, folded to lower case unless keepcase.
CREATE FUNCTION fasta_records(data text, keepcase boolean DEFAULT false,
                              OUT ordinal integer, OUT name text, OUT description text,
                              OUT seq text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION fasta_records(text, boolean) IS
  'records of a FASTA file: ordinal, name, description, sequence';

CREATE FUNCTION fastq_records(data text, keepcase boolean DEFAULT false,
                              OUT ordinal integer, OUT name text, OUT description text,
                              OUT seq text, OUT quality text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION fastq_records(text, boolean) IS
  'records of a FASTQ file: ordinal, name, description, sequence, quality';

-- GFF3: the feature lines, and the sequences of the ##FASTA section.
CREATE FUNCTION gff3_features(data text,
                              OUT seqid text, OUT source text, OUT type text,
                              OUT span int_interval, OUT score double precision,
                              OUT strand text, OUT phase integer, OUT attributes jsonb)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION gff3_features(text) IS
  'features of a GFF3 file, attributes percent-decoded as jsonb';

CREATE FUNCTION gff3_sequences(data text, keepcase boolean DEFAULT false,
                               OUT ordinal integer, OUT name text, OUT description text,
                               OUT seq text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION gff3_sequences(text, boolean) IS
  'sequences of the ##FASTA section of a GFF3 file';

-- GenBank flat files: records with their sequences, and their features.
CREATE FUNCTION genbank_records(data text, keepcase boolean DEFAULT false,
                                OUT ordinal integer, OUT name text, OUT accession text,
                                OUT version text, OUT definition text, OUT seq text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION genbank_records(text, boolean) IS
  'records of a GenBank file with their sequences';

CREATE FUNCTION genbank_features(data text,
                                 OUT record text, OUT ordinal integer, OUT type text,
                                 OUT location text, OUT span int_interval, OUT strand text,
                                 OUT parts int_interval[], OUT qualifiers jsonb)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION genbank_features(text) IS
  'features of a GenBank file: span, strand and parts of the location, qualifiers as jsonb';

-- From 1.1 on, upper-case IUPAC codes complement to their upper-case
-- partners; 1.0 turned them into n. Expression indexes over revcomp
-- need a REINDEX after the update.
CREATE OR REPLACE FUNCTION revcomp(seq text, complement boolean DEFAULT true)
RETURNS text
AS 'MODULE_PATHNAME', 'revcomp_case'
LANGUAGE C CALLED ON NULL INPUT IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION revcomp(text, boolean) IS
  'reverse complement of a sequence (case kept), or its reverse when complement is false';

-- One tree of several records, joined by n, and the spans of the records
-- in it: stree_build_agg(seq ORDER BY k) and stree_spans_agg(seq ORDER BY k)
-- over the same rows in the same order.
CREATE FUNCTION stree_build_step(internal, text) RETURNS internal
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION stree_build_step(internal, text) IS
  'transition function of stree_build_agg';
CREATE FUNCTION stree_build_final(internal) RETURNS stree
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION stree_build_final(internal) IS
  'final function of stree_build_agg';
CREATE AGGREGATE stree_build_agg(seq text) (
  SFUNC = stree_build_step, STYPE = internal, FINALFUNC = stree_build_final,
  PARALLEL = SAFE
);
COMMENT ON AGGREGATE stree_build_agg(text) IS
  'suffix tree of the sequences joined by n, in aggregation order';

CREATE FUNCTION stree_spans_step(internal, text) RETURNS internal
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION stree_spans_step(internal, text) IS
  'transition function of stree_spans_agg';
CREATE FUNCTION stree_spans_final(internal) RETURNS int_interval[]
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION stree_spans_final(internal) IS
  'final function of stree_spans_agg';
CREATE AGGREGATE stree_spans_agg(seq text) (
  SFUNC = stree_spans_step, STYPE = internal, FINALFUNC = stree_spans_final,
  PARALLEL = SAFE
);
COMMENT ON AGGREGATE stree_spans_agg(text) IS
  'tree positions of each sequence in the tree stree_build_agg makes of them';

-- Matches between a tree and a query on one or both strands: kind
-- 'maxmatch' (maximal matches), 'mumcand' (MUM candidates) or 'mum'
-- (unique in the tree and in the strand searched); strands 'forward',
-- 'reverse' or 'both'; acgtonly: no ambiguity code is part of a match.
-- Rows by strand, then in search order; querypos is always a forward
-- position of the query; with a record map (stree_spans_agg), refpos is
-- a position in record number record.
CREATE FUNCTION stree_matches(tree stree, query text, kind text DEFAULT 'maxmatch',
                              strands text DEFAULT 'both', minlength integer DEFAULT 20,
                              acgtonly boolean DEFAULT true,
                              OUT strand text, OUT length integer, OUT refpos integer,
                              OUT querypos integer, OUT record integer)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION stree_matches(stree, text, text, text, integer, boolean) IS
  'maximal matches, MUM candidates or MUMs on both strands, in forward query positions';

CREATE FUNCTION stree_matches(tree stree, records int_interval[], query text,
                              kind text DEFAULT 'maxmatch', strands text DEFAULT 'both',
                              minlength integer DEFAULT 20, acgtonly boolean DEFAULT true,
                              OUT strand text, OUT length integer, OUT refpos integer,
                              OUT querypos integer, OUT record integer)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION stree_matches(stree, int_interval[], text, text, text, integer, boolean) IS
  'stree_matches over a multi-record tree: positions in the records of the map';
