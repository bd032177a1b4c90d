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
