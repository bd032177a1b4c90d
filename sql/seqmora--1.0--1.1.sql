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
