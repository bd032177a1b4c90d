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
