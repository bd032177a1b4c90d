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

-- Descriptions of the 1.0 objects
------------------------------------------------------------------------

COMMENT ON FUNCTION revcomp(text, boolean) IS 'reverse complement of a nucleotide sequence; with false, its plain reverse';

COMMENT ON TYPE int_interval IS 'closed range of 32-bit integers, low to high; a value with low > high holds no integer';
COMMENT ON FUNCTION iint_in(cstring) IS 'int_interval text input: (low,high)';
COMMENT ON FUNCTION iint_out(int_interval) IS 'int_interval text output: ( low , high )';
COMMENT ON FUNCTION iint_recv(internal) IS 'int_interval binary input: low and high as big-endian 32-bit integers';
COMMENT ON FUNCTION iint_send(int_interval) IS 'int_interval binary output: low and high as big-endian 32-bit integers';
COMMENT ON FUNCTION iint_textin(text) IS 'int_interval from its text form';
COMMENT ON FUNCTION iint_textout(int_interval) IS 'text form of an int_interval';
COMMENT ON FUNCTION iint_low(int_interval) IS 'low bound of an interval';
COMMENT ON FUNCTION iint_high(int_interval) IS 'high bound of an interval';
COMMENT ON FUNCTION integer_to_iint(integer) IS 'the interval (x, x)';
COMMENT ON FUNCTION intpair_to_iint(integer, integer) IS 'the interval (low, high), bounds kept in the order given';
COMMENT ON CAST (integer AS int_interval) IS 'the interval (x, x)';
COMMENT ON CAST (text AS int_interval) IS 'int_interval from its text form';
COMMENT ON CAST (int_interval AS text) IS 'text form of an int_interval';
COMMENT ON FUNCTION iint_compare(int_interval, int_interval) IS 'three-way comparison by high, then by low';
COMMENT ON FUNCTION iint_lt(int_interval, int_interval) IS 'a sorts before b (by high, then by low)';
COMMENT ON FUNCTION iint_le(int_interval, int_interval) IS 'a sorts before b or equals it';
COMMENT ON FUNCTION iint_eq(int_interval, int_interval) IS 'a and b have equal bounds';
COMMENT ON FUNCTION iint_ge(int_interval, int_interval) IS 'a sorts after b or equals it';
COMMENT ON FUNCTION iint_gt(int_interval, int_interval) IS 'a sorts after b (by high, then by low)';
COMMENT ON FUNCTION iint_left(int_interval, int_interval) IS 'a ends before b begins: high(a) < low(b)';
COMMENT ON FUNCTION iint_overleft(int_interval, int_interval) IS 'a does not reach beyond the high end of b: high(a) <= high(b)';
COMMENT ON FUNCTION iint_overlaps(int_interval, int_interval) IS 'low(a) <= high(b) and low(b) <= high(a)';
COMMENT ON FUNCTION iint_overright(int_interval, int_interval) IS 'a does not reach below the low end of b: low(a) >= low(b)';
COMMENT ON FUNCTION iint_right(int_interval, int_interval) IS 'a begins after b ends: low(a) > high(b)';
COMMENT ON FUNCTION iint_same(int_interval, int_interval) IS 'a and b have equal bounds';
COMMENT ON FUNCTION iint_contains(int_interval, int_interval) IS 'low(a) <= low(b) and high(a) >= high(b)';
COMMENT ON FUNCTION iint_contained(int_interval, int_interval) IS 'low(b) <= low(a) and high(b) >= high(a)';
COMMENT ON OPERATOR = (int_interval, int_interval) IS 'equal bounds';
COMMENT ON OPERATOR < (int_interval, int_interval) IS 'sorts before (by high, then by low)';
COMMENT ON OPERATOR <= (int_interval, int_interval) IS 'sorts before or equals';
COMMENT ON OPERATOR >= (int_interval, int_interval) IS 'sorts after or equals';
COMMENT ON OPERATOR > (int_interval, int_interval) IS 'sorts after (by high, then by low)';
COMMENT ON OPERATOR && (int_interval, int_interval) IS 'low(a) <= high(b) and low(b) <= high(a)';
COMMENT ON OPERATOR @> (int_interval, int_interval) IS 'contains: low(a) <= low(b) and high(a) >= high(b)';
COMMENT ON OPERATOR <@ (int_interval, int_interval) IS 'is contained in: low(b) <= low(a) and high(b) >= high(a)';
COMMENT ON OPERATOR ~= (int_interval, int_interval) IS 'same bounds';
COMMENT ON OPERATOR << (int_interval, int_interval) IS 'ends before the right operand begins';
COMMENT ON OPERATOR >> (int_interval, int_interval) IS 'begins after the right operand ends';
COMMENT ON OPERATOR &< (int_interval, int_interval) IS 'does not reach beyond the high end of the right operand';
COMMENT ON OPERATOR &> (int_interval, int_interval) IS 'does not reach below the low end of the right operand';
COMMENT ON FUNCTION g_iint_consistent(internal, int_interval, smallint, oid, internal) IS 'GiST support: consistency of an index key with a query';
COMMENT ON FUNCTION g_iint_union(internal, internal) IS 'GiST support: covering key of a set of keys';
COMMENT ON FUNCTION g_iint_compress(internal) IS 'GiST support: identity key compression (not used by the operator class)';
COMMENT ON FUNCTION g_iint_decompress(internal) IS 'GiST support: identity key decompression (not used by the operator class)';
COMMENT ON FUNCTION g_iint_penalty(internal, internal, internal) IS 'GiST support: insertion penalty, the growth of the key''s extent';
COMMENT ON FUNCTION g_iint_picksplit(internal, internal) IS 'GiST support: page split';
COMMENT ON FUNCTION g_iint_same(int_interval, int_interval, internal) IS 'GiST support: key equality';
COMMENT ON FUNCTION iint_distance_low(int_interval, int_interval) IS '|low(a) - low(b)|';
COMMENT ON FUNCTION iint_distance_high(int_interval, int_interval) IS '|high(a) - high(b)|';
COMMENT ON FUNCTION iint_distance_center(int_interval, int_interval) IS 'signed offset of the centre of a from that of b, truncated toward zero';
COMMENT ON FUNCTION iint_distance(int_interval, int_interval) IS 'gap between a and b; 0 when they share one end, negative when they overlap';
COMMENT ON FUNCTION iint_size(int_interval) IS 'number of integers in the interval';
COMMENT ON FUNCTION iint_join(int_interval, int_interval) IS 'a and b joined into one interval; NULL when they are disjoint';
COMMENT ON FUNCTION iint_overlap(int_interval, int_interval) IS 'common part of a and b; NULL when they are disjoint';
COMMENT ON FUNCTION iint_span(int_interval, int_interval) IS 'from the smaller low to the larger high';
COMMENT ON FUNCTION iint_buffer1(int_interval, integer) IS 'the interval widened by d on both sides; NULL when d < 0 or low would fall below 0';
COMMENT ON FUNCTION iint_buffer2(int_interval, integer, integer) IS 'the interval widened by d1 below and d2 above; NULL for a negative margin or when low would fall below 0';

COMMENT ON TYPE stree IS 'suffix tree of one nucleotide sequence; text form: the sequence';
COMMENT ON FUNCTION stree_in(cstring) IS 'stree text input: builds the tree of the sequence';
COMMENT ON FUNCTION stree_out(stree) IS 'stree text output: the indexed sequence';
COMMENT ON FUNCTION stree_recv(internal) IS 'stree binary input: the stored layout, checked against a rebuild and stored canonical';
COMMENT ON FUNCTION stree_send(stree) IS 'stree binary output: the stored layout without its header';
COMMENT ON FUNCTION stree_build(text) IS 'builds the suffix tree of a nucleotide sequence';
COMMENT ON FUNCTION stree_bytea(bytea) IS 'stree from its binary form, checked as on binary input';
COMMENT ON FUNCTION stree_text(stree) IS 'the indexed sequence';
COMMENT ON FUNCTION stree_subtext(stree, integer, integer) IS 'piece of the indexed sequence from a 1-based start, clamped at its end';
COMMENT ON CAST (bytea AS stree) IS 'stree from its binary form, checked as on binary input';
COMMENT ON CAST (text AS stree) IS 'builds the suffix tree of a nucleotide sequence';
COMMENT ON CAST (stree AS text) IS 'the indexed sequence';
COMMENT ON FUNCTION maxmatch(stree, text, boolean, integer) IS 'maximal matches (or MUM candidates with mum) of at least minlength bases, one row per call: LIMIT stops it early in the select list';
COMMENT ON FUNCTION maxmatch0(stree, text, boolean, integer) IS 'maximal matches (or MUM candidates with mum) of at least minlength bases, all at once';
COMMENT ON FUNCTION maxmatchcount(stree, text, boolean, integer, boolean) IS 'number of maximal matches (or MUM candidates), or 0/1 with stopatfirst';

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

-- Scale-out: the references a shard holds and the functions a proxy calls
------------------------------------------------------------------------

-- The references held here, by name. A reference of several records is
-- one tree of the records joined by 'n'; records[i] spans tree
-- positions spans[i]. The tree's text is the sequence: reading it
-- fetches only the text, so it is not stored twice. pg_dump keeps the
-- rows; a restore rebuilds the trees from their text.
CREATE TABLE @extschema@.seqmora_reference (
  name text PRIMARY KEY,
  tree @extschema@.stree NOT NULL,
  records text[] NOT NULL,
  spans @extschema@.int_interval[] NOT NULL,
  CHECK (cardinality(records) > 0 AND cardinality(records) = cardinality(spans))
);
SELECT pg_catalog.pg_extension_config_dump('@extschema@.seqmora_reference', '');
COMMENT ON TABLE @extschema@.seqmora_reference IS
  'references held by this server: name, suffix tree of the records joined by n, record names and their tree positions';

-- Stores reference name made of the records named records with
-- sequences seqs, building its tree here; returns its length.
CREATE FUNCTION @extschema@.reference_add(name text, records text[], seqs text[])
RETURNS integer
LANGUAGE plpgsql VOLATILE STRICT PARALLEL UNSAFE
AS $$
DECLARE
  spans @extschema@.int_interval[] := '{}';
  following integer := 1;
  i integer;
BEGIN
  IF cardinality(records) = 0 OR cardinality(records) <> cardinality(seqs) THEN
    RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
      MESSAGE = format('reference "%s" needs one name per record', name),
      DETAIL = format('%s record names for %s sequences.', cardinality(records), cardinality(seqs));
  END IF;
  FOR i IN 1 .. cardinality(seqs) LOOP
    spans := spans || @extschema@.intpair_to_iint(following, following + pg_catalog.length(seqs[i]) - 1);
    following := following + pg_catalog.length(seqs[i]) + 1;
  END LOOP;
  INSERT INTO @extschema@.seqmora_reference
  VALUES (name, @extschema@.stree_build(pg_catalog.array_to_string(seqs, 'n')), records, spans);
  RETURN following - 2;
END $$;
COMMENT ON FUNCTION @extschema@.reference_add(text, text[], text[]) IS
  'stores a reference of several records under a name, building its suffix tree here; returns its length';

-- Stores reference name of one record, seq; returns its length.
CREATE FUNCTION @extschema@.reference_add(name text, seq text)
RETURNS integer
LANGUAGE sql VOLATILE STRICT PARALLEL UNSAFE
AS $$ SELECT @extschema@.reference_add(name, ARRAY[name], ARRAY[seq]) $$;
COMMENT ON FUNCTION @extschema@.reference_add(text, text) IS
  'stores a reference of one record under a name, building its suffix tree here; returns its length';

-- Raises 22023 unless kind is maxmatch, mumcand or mum and strands is
-- forward, reverse or both; otherwise true.
CREATE FUNCTION @extschema@.reference_checksearch(kind text, strands text)
RETURNS boolean
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
AS $$
BEGIN
  IF kind NOT IN ('maxmatch', 'mumcand', 'mum') THEN
    RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
      MESSAGE = format('invalid kind of match "%s"', kind),
      DETAIL = 'The kind is maxmatch, mumcand or mum.';
  END IF;
  IF strands NOT IN ('forward', 'reverse', 'both') THEN
    RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
      MESSAGE = format('invalid strands "%s"', strands),
      DETAIL = 'The strands are forward, reverse or both.';
  END IF;
  RETURN true;
END $$;
COMMENT ON FUNCTION @extschema@.reference_checksearch(text, text) IS
  'raises 22023 for a kind of match or a choice of strands that the reference searches do not know';

-- The matches of each of queries in every reference held, one reference
-- after the other, by query within a reference: the rows of
-- stree_matches over the reference's tree and record map (by strand,
-- then in search order; matches never cross a record's end), tagged
-- with the query number, the reference and the record's name.
CREATE FUNCTION @extschema@.reference_search(queries text[], kind text DEFAULT 'maxmatch',
                                             strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                             acgtonly boolean DEFAULT true)
RETURNS TABLE (query integer, reference text, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE plpgsql STABLE STRICT PARALLEL SAFE
AS $$
DECLARE
  held text;
BEGIN
  PERFORM @extschema@.reference_checksearch(kind, strands);
  FOR held IN SELECT r.name FROM @extschema@.seqmora_reference AS r ORDER BY r.name LOOP
    RETURN QUERY
    SELECT q.i::integer, r.name, r.records[m.record], m.strand, m.length, m.refpos, m.querypos
    FROM @extschema@.seqmora_reference AS r,
         pg_catalog.unnest(queries) WITH ORDINALITY AS q(seq, i),
         LATERAL @extschema@.stree_matches(r.tree, r.spans, q.seq, kind, strands, minlength, acgtonly) AS m
    WHERE r.name = held;
  END LOOP;
END $$;
COMMENT ON FUNCTION @extschema@.reference_search(text[], text, text, integer, boolean) IS
  'matches of each of several queries in every reference held, tagged with query number, reference, record and strand';

-- The matches of query in every reference held: the rows of the search
-- of several queries for it alone, without the query number.
CREATE FUNCTION @extschema@.reference_search(query text, kind text DEFAULT 'maxmatch',
                                             strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                             acgtonly boolean DEFAULT true)
RETURNS TABLE (reference text, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$
  SELECT m.reference, m.record, m.strand, m.length, m.refpos, m.querypos
  FROM @extschema@.reference_search(ARRAY[query], kind, strands, minlength, acgtonly) AS m
$$;
COMMENT ON FUNCTION @extschema@.reference_search(text, text, text, integer, boolean) IS
  'matches of a query in every reference held, tagged with reference, record and strand';

-- The number of matches of query in each reference held, zero included:
-- the rows stree_matches finds, counted as they come.
CREATE FUNCTION @extschema@.reference_count(query text, kind text DEFAULT 'maxmatch',
                                            strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                            acgtonly boolean DEFAULT true)
RETURNS TABLE (reference text, hits bigint)
LANGUAGE plpgsql STABLE STRICT PARALLEL SAFE
AS $$
BEGIN
  PERFORM @extschema@.reference_checksearch(kind, strands);
  RETURN QUERY
  SELECT r.name,
         (SELECT pg_catalog.count(*)
          FROM @extschema@.stree_matches(r.tree, r.spans, query, kind, strands, minlength, acgtonly))
  FROM @extschema@.seqmora_reference AS r
  ORDER BY r.name;
END $$;
COMMENT ON FUNCTION @extschema@.reference_count(text, text, text, integer, boolean) IS
  'number of matches of a query in each reference held';

-- The references held: name, length and number of records.
CREATE FUNCTION @extschema@.reference_list()
RETURNS TABLE (name text, length integer, records integer)
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$
  SELECT r.name, pg_catalog.octet_length(@extschema@.stree_text(r.tree)), pg_catalog.cardinality(r.records)
  FROM @extschema@.seqmora_reference AS r
  ORDER BY r.name
$$;
COMMENT ON FUNCTION @extschema@.reference_list() IS
  'the references held here: name, length and number of records';
