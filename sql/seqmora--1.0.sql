-- seqmora: nucleotide sequences, suffix trees and integer intervals.
\echo Use "CREATE EXTENSION seqmora" to load this file. \quit

------------------------------------------------------------------------
-- Sequences
------------------------------------------------------------------------

-- Reverse complement of a nucleotide sequence; with false, its plain
-- reverse. A NULL flag means complement, so the function is not strict.
CREATE FUNCTION revcomp(seq text, complement boolean DEFAULT true)
RETURNS text
AS 'MODULE_PATHNAME', 'revcomp'
LANGUAGE C CALLED ON NULL INPUT IMMUTABLE PARALLEL SAFE;

------------------------------------------------------------------------
-- Integer intervals
------------------------------------------------------------------------

------------------------------------------------------------------------
-- Suffix trees
------------------------------------------------------------------------

-- A suffix tree of one nucleotide sequence, stored whole. Its text form
-- is the sequence; its binary form is the stored layout without header.
CREATE TYPE stree;

CREATE FUNCTION stree_in(cstring) RETURNS stree
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION stree_out(stree) RETURNS cstring
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION stree_recv(internal) RETURNS stree
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION stree_send(stree) RETURNS bytea
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- Trees are large and their tables hardly compress: keep them out of
-- line but uncompressed, so that reading the sequence fetches only it.
CREATE TYPE stree (
  INPUT = stree_in,
  OUTPUT = stree_out,
  RECEIVE = stree_recv,
  SEND = stree_send,
  INTERNALLENGTH = VARIABLE,
  ALIGNMENT = int4,
  STORAGE = external
);

CREATE FUNCTION stree_build(text) RETURNS stree
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION stree_bytea(bytea) RETURNS stree
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION stree_text(stree) RETURNS text
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION stree_subtext(stree, integer, integer) RETURNS text
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE CAST (bytea AS stree) WITH FUNCTION stree_bytea(bytea);
CREATE CAST (text AS stree) WITH FUNCTION stree_build(text);
CREATE CAST (stree AS text) WITH FUNCTION stree_text(stree);

-- Maximal matches (mum false) or MUM candidates (mum true) of at least
-- minlength characters (0: the whole query), positions 1-based.
CREATE FUNCTION maxmatch(tree stree, query text, mum boolean, minlength integer,
                         OUT length integer, OUT refpos integer, OUT querypos integer)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION maxmatch0(tree stree, query text, mum boolean, minlength integer,
                          OUT length integer, OUT refpos integer, OUT querypos integer)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION maxmatchcount(tree stree, query text, mum boolean, minlength integer,
                              stopatfirst boolean)
  RETURNS integer
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
