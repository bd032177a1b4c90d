-- complain if script is sourced in psql, rather than via ALTER EXTENSION
\echo Use "ALTER EXTENSION seqmora UPDATE TO '1.2'" to load this file. \quit

------------------------------------------------------------------------
-- One search contract: the reference functions check a kind of match
-- and a choice of strands with the check every search makes, in C.
------------------------------------------------------------------------

-- Raises 22023 unless kind is maxmatch, mumcand or mum and strands is
-- forward, reverse or both, with the messages of stree_matches;
-- otherwise true.
CREATE OR REPLACE FUNCTION @extschema@.reference_checksearch(kind text, strands text)
RETURNS boolean
AS 'MODULE_PATHNAME', 'reference_checksearch'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
