-- seqmora 1.0 to 1.1: ALTER EXTENSION seqmora UPDATE TO '1.1'.
\echo Use "ALTER EXTENSION seqmora UPDATE TO '1.1'" to load this file. \quit

------------------------------------------------------------------------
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
