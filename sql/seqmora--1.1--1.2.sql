-- seqmora 1.1 to 1.2: the bodies of the reference functions and the
-- check of the reference table name every function, operator and type
-- with its schema, so that objects on the caller's search path never
-- run in their place (an exact-type match in any schema beats a
-- polymorphic pg_catalog function, wherever pg_catalog comes in the
-- path); reference_add builds through the aggregates' code, which
-- refuses an empty or NULL record; the reference functions check a kind
-- of match and a choice of strands with the searches' own check.
\echo Use "ALTER EXTENSION seqmora UPDATE TO '1.2'" to load this file. \quit

-- The check is bound when it is made: made again with the functions
-- and operators of pg_catalog.
ALTER TABLE @extschema@.seqmora_reference DROP CONSTRAINT seqmora_reference_check;
ALTER TABLE @extschema@.seqmora_reference ADD CONSTRAINT seqmora_reference_check
  CHECK (pg_catalog.cardinality(records) OPERATOR(pg_catalog.>) 0
         AND pg_catalog.cardinality(records) OPERATOR(pg_catalog.=) pg_catalog.cardinality(spans));

-- Stores reference name made of the records named records with
-- sequences seqs, building its tree here; returns its length. The tree
-- and the record map are those of stree_build_agg and stree_spans_agg
-- over the records in order, so that every reference stored can be
-- searched: an empty record fails with 22023, a NULL one with 22004.
CREATE OR REPLACE FUNCTION @extschema@.reference_add(name text, records text[], seqs text[])
RETURNS integer
LANGUAGE plpgsql VOLATILE STRICT PARALLEL UNSAFE
AS $$
DECLARE
  total integer;
BEGIN
  IF pg_catalog.cardinality(records) OPERATOR(pg_catalog.=) 0
     OR pg_catalog.cardinality(records) OPERATOR(pg_catalog.<>) pg_catalog.cardinality(seqs) THEN
    RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
      MESSAGE = pg_catalog.format('reference "%s" needs one name per record', name),
      DETAIL = pg_catalog.format('%s record names for %s sequences.',
                                 pg_catalog.cardinality(records), pg_catalog.cardinality(seqs));
  END IF;
  INSERT INTO @extschema@.seqmora_reference AS r
  SELECT name, @extschema@.stree_build_agg(s.seq ORDER BY s.k), records,
         @extschema@.stree_spans_agg(s.seq ORDER BY s.k)
  FROM pg_catalog.unnest(seqs) WITH ORDINALITY AS s(seq, k)
  RETURNING @extschema@.iint_high(r.spans[pg_catalog.cardinality(r.spans)]) INTO total;
  RETURN total;
END $$;

-- Raises 22023 unless kind is maxmatch, mumcand or mum and strands is
-- forward, reverse or both, with the messages of every search (the
-- check is the searches' own, in C); otherwise true.
CREATE OR REPLACE FUNCTION @extschema@.reference_checksearch(kind text, strands text)
RETURNS boolean
AS 'MODULE_PATHNAME', 'reference_checksearch'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- The same, and raises 22023 unless minlength is 1 or more, as every
-- search but the 1.0 functions does: so that a search of no reference
-- refuses what a search of one refuses.
CREATE FUNCTION @extschema@.reference_checksearch(kind text, strands text, minlength integer)
RETURNS boolean
AS 'MODULE_PATHNAME', 'reference_checksearch'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.reference_checksearch(text, text, integer) IS
  'raises 22023 for a kind of match, a choice of strands or a minimal length that the reference searches refuse';

-- The matches of each of queries in every reference held, one reference
-- after the other, by query within a reference: the rows of
-- stree_matches over the reference's tree and record map (by strand,
-- then in search order; matches never cross a record's end), tagged
-- with the query number, the reference and the record's name.
CREATE OR REPLACE FUNCTION @extschema@.reference_search(queries text[], kind text DEFAULT 'maxmatch',
                                                        strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                                        acgtonly boolean DEFAULT true)
RETURNS TABLE (query integer, reference text, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE plpgsql STABLE STRICT PARALLEL SAFE
AS $$
DECLARE
  held pg_catalog.text;
BEGIN
  PERFORM @extschema@.reference_checksearch(kind, strands, minlength);
  FOR held IN SELECT r.name FROM @extschema@.seqmora_reference AS r ORDER BY r.name LOOP
    RETURN QUERY
    SELECT q.i::integer, r.name, r.records[m.record], m.strand, m.length, m.refpos, m.querypos
    FROM @extschema@.seqmora_reference AS r,
         pg_catalog.unnest(queries) WITH ORDINALITY AS q(seq, i),
         LATERAL @extschema@.stree_matches(r.tree, r.spans, q.seq, kind, strands, minlength, acgtonly) AS m
    WHERE r.name OPERATOR(pg_catalog.=) held;
  END LOOP;
END $$;

-- The number of matches of query in each reference held, zero included:
-- the rows stree_matches finds, counted as they come.
CREATE OR REPLACE FUNCTION @extschema@.reference_count(query text, kind text DEFAULT 'maxmatch',
                                                       strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                                       acgtonly boolean DEFAULT true)
RETURNS TABLE (reference text, hits bigint)
LANGUAGE plpgsql STABLE STRICT PARALLEL SAFE
AS $$
BEGIN
  PERFORM @extschema@.reference_checksearch(kind, strands, minlength);
  RETURN QUERY
  SELECT r.name,
         (SELECT pg_catalog.count(*)
          FROM @extschema@.stree_matches(r.tree, r.spans, query, kind, strands, minlength, acgtonly))
  FROM @extschema@.seqmora_reference AS r
  ORDER BY r.name;
END $$;

------------------------------------------------------------------------
-- Compressed input for the file readers
------------------------------------------------------------------------

-- Each reader also takes bytea, read as a gzip stream (several members,
-- as bgzip writes, one after the other) when it starts with the gzip
-- magic bytes 1f 8b, and as text otherwise. The stream is inflated as
-- its lines are read.
CREATE FUNCTION @extschema@.fasta_records(data bytea, keepcase boolean DEFAULT false,
                                          OUT ordinal integer, OUT name text, OUT description text,
                                          OUT seq text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'fasta_records' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.fasta_records(bytea, boolean) IS
  'records of a FASTA file given as gzip or text bytes: ordinal, name, description, sequence';

CREATE FUNCTION @extschema@.fastq_records(data bytea, keepcase boolean DEFAULT false,
                                          OUT ordinal integer, OUT name text, OUT description text,
                                          OUT seq text, OUT quality text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'fastq_records' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.fastq_records(bytea, boolean) IS
  'records of a FASTQ file given as gzip or text bytes: ordinal, name, description, sequence, quality';

CREATE FUNCTION @extschema@.gff3_features(data bytea,
                                          OUT seqid text, OUT source text, OUT type text,
                                          OUT span @extschema@.int_interval, OUT score double precision,
                                          OUT strand text, OUT phase integer, OUT attributes jsonb)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'gff3_features' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.gff3_features(bytea) IS
  'features of a GFF3 file given as gzip or text bytes, attributes percent-decoded as jsonb';

CREATE FUNCTION @extschema@.gff3_sequences(data bytea, keepcase boolean DEFAULT false,
                                           OUT ordinal integer, OUT name text, OUT description text,
                                           OUT seq text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'gff3_sequences' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.gff3_sequences(bytea, boolean) IS
  'sequences of the ##FASTA section of a GFF3 file given as gzip or text bytes';

CREATE FUNCTION @extschema@.genbank_records(data bytea, keepcase boolean DEFAULT false,
                                            OUT ordinal integer, OUT name text, OUT accession text,
                                            OUT version text, OUT definition text, OUT seq text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'genbank_records' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.genbank_records(bytea, boolean) IS
  'records of a GenBank file given as gzip or text bytes, with their sequences';

CREATE FUNCTION @extschema@.genbank_features(data bytea,
                                             OUT record text, OUT ordinal integer, OUT type text,
                                             OUT location text, OUT span @extschema@.int_interval,
                                             OUT strand text, OUT parts @extschema@.int_interval[],
                                             OUT qualifiers jsonb)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'genbank_features' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.genbank_features(bytea) IS
  'features of a GenBank file given as gzip or text bytes: span, strand and parts of the location, qualifiers as jsonb';

------------------------------------------------------------------------
-- Intervals as int4range, and sets of intervals merged and covered
------------------------------------------------------------------------

-- int_interval and int4range hold the same integers: (low, high) is
-- [low, high + 1). The casts are explicit, like the type's other casts:
-- an implicit or assignment cast would let an int_interval reach the
-- range operators and functions unasked, and make calls such as
-- span && x ambiguous between the two types' operators.
CREATE FUNCTION @extschema@.iint_to_int4range(@extschema@.int_interval) RETURNS pg_catalog.int4range
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.iint_to_int4range(@extschema@.int_interval) IS
  'int4range [low, high + 1) of an interval; empty for a reversed one; 22003 when high is 2147483647';
CREATE FUNCTION @extschema@.int4range_to_iint(pg_catalog.int4range) RETURNS @extschema@.int_interval
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.int4range_to_iint(pg_catalog.int4range) IS
  'interval (lower, upper - 1) of a range; 22023 for an empty or unbounded one';
CREATE CAST (@extschema@.int_interval AS pg_catalog.int4range)
  WITH FUNCTION @extschema@.iint_to_int4range(@extschema@.int_interval);
COMMENT ON CAST (@extschema@.int_interval AS pg_catalog.int4range) IS
  'the same integers as an int4range; a reversed interval gives the empty range';
CREATE CAST (pg_catalog.int4range AS @extschema@.int_interval)
  WITH FUNCTION @extschema@.int4range_to_iint(pg_catalog.int4range);
COMMENT ON CAST (pg_catalog.int4range AS @extschema@.int_interval) IS
  'the same integers as an @extschema@.int_interval; an empty or unbounded range is refused';

-- The aggregates gather their rows' intervals, reversed and NULL ones
-- left out, and sort and merge them once, in the final function; a
-- parallel worker sends its set merged.
CREATE FUNCTION @extschema@.iint_set_step(internal, @extschema@.int_interval) RETURNS internal
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.iint_set_step(internal, @extschema@.int_interval) IS
  'transition function of iint_merge_agg and iint_coverage_agg';
CREATE FUNCTION @extschema@.iint_set_combine(internal, internal) RETURNS internal
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.iint_set_combine(internal, internal) IS
  'combine function of iint_merge_agg and iint_coverage_agg';
CREATE FUNCTION @extschema@.iint_set_serialize(internal) RETURNS bytea
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.iint_set_serialize(internal) IS
  'serialization function of iint_merge_agg and iint_coverage_agg';
CREATE FUNCTION @extschema@.iint_set_deserialize(bytea, internal) RETURNS internal
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.iint_set_deserialize(bytea, internal) IS
  'deserialization function of iint_merge_agg and iint_coverage_agg';
CREATE FUNCTION @extschema@.iint_merge_final(internal) RETURNS @extschema@.int_interval[]
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.iint_merge_final(internal) IS
  'final function of iint_merge_agg';
CREATE FUNCTION @extschema@.iint_coverage_final(internal) RETURNS bigint
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.iint_coverage_final(internal) IS
  'final function of iint_coverage_agg';

CREATE AGGREGATE @extschema@.iint_merge_agg(@extschema@.int_interval) (
  SFUNC = @extschema@.iint_set_step, STYPE = internal,
  FINALFUNC = @extschema@.iint_merge_final,
  COMBINEFUNC = @extschema@.iint_set_combine,
  SERIALFUNC = @extschema@.iint_set_serialize, DESERIALFUNC = @extschema@.iint_set_deserialize,
  PARALLEL = SAFE
);
COMMENT ON AGGREGATE @extschema@.iint_merge_agg(@extschema@.int_interval) IS
  'the intervals merged where they overlap or touch, sorted by low; reversed ones left out';
CREATE AGGREGATE @extschema@.iint_coverage_agg(@extschema@.int_interval) (
  SFUNC = @extschema@.iint_set_step, STYPE = internal,
  FINALFUNC = @extschema@.iint_coverage_final,
  COMBINEFUNC = @extschema@.iint_set_combine,
  SERIALFUNC = @extschema@.iint_set_serialize, DESERIALFUNC = @extschema@.iint_set_deserialize,
  PARALLEL = SAFE
);
COMMENT ON AGGREGATE @extschema@.iint_coverage_agg(@extschema@.int_interval) IS
  'number of integers the intervals hold together; reversed ones hold none';

CREATE FUNCTION @extschema@.iint_covered(@extschema@.int_interval[]) RETURNS bigint
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.iint_covered(@extschema@.int_interval[]) IS
  'number of integers the intervals of an array hold together; NULL and reversed elements hold none';

------------------------------------------------------------------------
-- Assemblies on both sides: stree_matches with a query record map
------------------------------------------------------------------------

-- stree_matches between a multi-record tree and a query of several
-- records joined by n (queryrecords: the map stree_spans_agg makes of
-- them, checked as the tree's map is): no match leaves a span of either
-- map, querypos is a forward position in query record number
-- queryrecord, and MUMs are unique in the whole query. The query map
-- comes after the query and has no default, so that every call of the
-- other two stree_matches (positional or named) still resolves to them.
CREATE FUNCTION @extschema@.stree_matches(tree @extschema@.stree, records @extschema@.int_interval[],
                                          query text, queryrecords @extschema@.int_interval[],
                                          kind text DEFAULT 'maxmatch', strands text DEFAULT 'both',
                                          minlength integer DEFAULT 20, acgtonly boolean DEFAULT true,
                                          OUT strand text, OUT length integer, OUT refpos integer,
                                          OUT querypos integer, OUT record integer,
                                          OUT queryrecord integer)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'stree_matches' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.stree_matches(@extschema@.stree, @extschema@.int_interval[], text,
                                              @extschema@.int_interval[], text, text, integer, boolean) IS
  'stree_matches between a multi-record tree and a multi-record query: positions in the records of both maps';

------------------------------------------------------------------------
-- Chains of anchors between a reference and a query assembly
------------------------------------------------------------------------

-- Collinear chains of anchors between the records of a reference (tree
-- and record map) and those of a query assembly (text and record map):
-- the MUMs (kind 'mum') or maximal matches ('maxmatch') of at least
-- minlength on both strands, a, c, g and t only, each kept when one
-- query record holds it, chained per reference record, query record and
-- strand as minimap2 chains (window predecessors per anchor). Chains
-- scoring below minscore or spanning fewer than minspan bases on either
-- side are dropped. Spans are 1-based closed positions within the
-- records, the query's forward; rows by record, query record and strand
-- ('+' first), then by decreasing score.
CREATE FUNCTION @extschema@.stree_chains(tree @extschema@.stree, records @extschema@.int_interval[],
                                         query text, queryrecords @extschema@.int_interval[],
                                         kind text DEFAULT 'mum', minlength integer DEFAULT 20,
                                         "window" integer DEFAULT 50,
                                         minscore double precision DEFAULT 40,
                                         minspan integer DEFAULT 0,
                                         OUT record integer, OUT refspan @extschema@.int_interval,
                                         OUT queryrecord integer, OUT queryspan @extschema@.int_interval,
                                         OUT strand text, OUT anchors integer,
                                         OUT anchoredbases bigint, OUT score double precision)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'stree_chains' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.stree_chains(@extschema@.stree, @extschema@.int_interval[], text,
                                             @extschema@.int_interval[], text, integer, integer,
                                             double precision, integer) IS
  'collinear chains of MUMs or maximal matches between the records of a reference and of a query assembly, on both strands';

------------------------------------------------------------------------
-- BED files in and out
------------------------------------------------------------------------

-- BED's 0-based half-open [start, end) is the int_interval
-- (start + 1, end); an empty range start = end is the empty
-- (start + 1, start).

-- The features of a BED file (BED3 to BED12), one row per line; the
-- columns a line lacks are NULL.
CREATE FUNCTION @extschema@.bed_records(data text,
                                        OUT chrom text, OUT span @extschema@.int_interval,
                                        OUT name text, OUT score double precision,
                                        OUT strand text, OUT thick @extschema@.int_interval,
                                        OUT colour text, OUT blocks @extschema@.int_interval[])
  RETURNS SETOF record
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.bed_records(text) IS
  'features of a BED file (3 to 12 columns), ranges as 1-based closed int_interval values';

-- The same from bytes: a gzip or BGZF stream, or text.
CREATE FUNCTION @extschema@.bed_records(data bytea,
                                        OUT chrom text, OUT span @extschema@.int_interval,
                                        OUT name text, OUT score double precision,
                                        OUT strand text, OUT thick @extschema@.int_interval,
                                        OUT colour text, OUT blocks @extschema@.int_interval[])
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'bed_records' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.bed_records(bytea) IS
  'features of a BED file given as gzip or text bytes, ranges as 1-based closed int_interval values';

-- A BED6 line as typed columns, for COPY ... TO.
CREATE TYPE @extschema@.bed_line AS (chrom text, chromstart integer, chromend integer,
                                     name text, score double precision, strand text);
COMMENT ON TYPE @extschema@.bed_line IS
  'the six columns of a BED6 line, 0-based half-open as BED writes them';

-- The BED6 line of a feature: chromstart and chromend the 0-based
-- half-open range of span; name '.', score 0 and strand '.' when NULL.
-- Not strict, so that the optional columns may be NULL.
CREATE FUNCTION @extschema@.to_bed(chrom text, span @extschema@.int_interval,
                                   name text DEFAULT NULL, score double precision DEFAULT NULL,
                                   strand text DEFAULT NULL)
  RETURNS @extschema@.bed_line
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.to_bed(text, @extschema@.int_interval, text, double precision, text) IS
  'a feature as the six columns of a BED line, 0-based half-open';

------------------------------------------------------------------------
-- References of any size: trees larger than one chunk stored in chunks
------------------------------------------------------------------------

-- Identifiers of stored references, never reused: the caches key a
-- chunked tree on it, so a replaced reference is never served from a
-- copy of the tree it replaced.
CREATE SEQUENCE @extschema@.seqmora_reference_id_seq;
SELECT pg_catalog.pg_extension_config_dump('@extschema@.seqmora_reference_id_seq', '');

-- Every reference gets an identifier; reference_add also records its
-- tree's size and its length, which a chunked reference, whose tree is
-- NULL, must have (rows inserted with their tree may leave them NULL).
ALTER TABLE @extschema@.seqmora_reference
  ALTER COLUMN tree DROP NOT NULL,
  ADD COLUMN id bigint NOT NULL UNIQUE
    DEFAULT pg_catalog.nextval('@extschema@.seqmora_reference_id_seq'::pg_catalog.regclass),
  ADD COLUMN treebytes bigint,
  ADD COLUMN length bigint,
  ADD CONSTRAINT seqmora_reference_chunked_check
    CHECK (tree IS NOT NULL OR (treebytes IS NOT NULL AND length IS NOT NULL));
COMMENT ON TABLE @extschema@.seqmora_reference IS
  'references held by this server: name, suffix tree of the records joined by n (NULL when stored in seqmora_reference_chunk), record names, their tree positions, a never-reused identifier, tree bytes and length (set by reference_add)';

-- The stored tree of a chunked reference: its bytes after the value's
-- 4-byte header, cut in order into chunks 0, 1, ... of
-- seqmora.reference_chunk_size bytes (the last shorter). Stored
-- uncompressed, so that a fetch copies them straight into the tree's
-- copy. Deleting the reference deletes its chunks.
CREATE TABLE @extschema@.seqmora_reference_chunk (
  reference bigint NOT NULL REFERENCES @extschema@.seqmora_reference (id) ON DELETE CASCADE,
  chunk integer NOT NULL CHECK (chunk OPERATOR(pg_catalog.>=) 0),
  bytes bytea NOT NULL,
  PRIMARY KEY (reference, chunk)
);
ALTER TABLE @extschema@.seqmora_reference_chunk ALTER COLUMN bytes SET STORAGE EXTERNAL;
SELECT pg_catalog.pg_extension_config_dump('@extschema@.seqmora_reference_chunk', '');

-- Searches read a stored tree unchecked: chunks are written by
-- reference_add, or by a superuser (a restore), and by no one else.
CREATE FUNCTION @extschema@.reference_chunk_guard()
RETURNS trigger
AS 'MODULE_PATHNAME', 'reference_chunk_guard'
LANGUAGE C VOLATILE PARALLEL UNSAFE;
COMMENT ON FUNCTION @extschema@.reference_chunk_guard() IS
  'refuses chunks of stored trees written other than by reference_add, unless by a superuser';
CREATE TRIGGER seqmora_reference_chunk_guard
  BEFORE INSERT OR UPDATE ON @extschema@.seqmora_reference_chunk
  FOR EACH ROW EXECUTE FUNCTION @extschema@.reference_chunk_guard();
COMMENT ON TABLE @extschema@.seqmora_reference_chunk IS
  'trees of chunked references: reference identifier, chunk number from 0, and the chunk''s bytes of the stored tree in order';

-- Stores reference name made of the records named records with
-- sequences seqs, building its tree here once: in one value when it
-- fits in one chunk, in chunks otherwise; returns its length. Records
-- are joined by n; an empty record fails with 22023, a NULL one with
-- 22004, a text above the engine's limit with 54000 before building.
CREATE OR REPLACE FUNCTION @extschema@.reference_add(name text, records text[], seqs text[])
RETURNS integer
AS 'MODULE_PATHNAME', 'reference_add'
LANGUAGE C VOLATILE STRICT PARALLEL UNSAFE;

-- The matches of query in the reference named name, one-value or
-- chunked: the rows of stree_matches over its tree and record map,
-- tagged with the reference and the record's name. A chunked tree is
-- copied once per server (shared cache) or backend, never into
-- parallel workers.
CREATE FUNCTION @extschema@.reference_matches(name text, query text, kind text DEFAULT 'maxmatch',
                                              strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                              acgtonly boolean DEFAULT true)
RETURNS TABLE (reference text, record text, strand text,
               length integer, refpos integer, querypos integer)
AS 'MODULE_PATHNAME', 'reference_matches'
LANGUAGE C STABLE STRICT PARALLEL RESTRICTED;
COMMENT ON FUNCTION @extschema@.reference_matches(text, text, text, text, integer, boolean) IS
  'matches of a query in one reference held, one-value or chunked, tagged with reference, record and strand';

-- The searches of every reference go through reference_matches.
CREATE OR REPLACE FUNCTION @extschema@.reference_search(queries text[], kind text DEFAULT 'maxmatch',
                                                        strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                                        acgtonly boolean DEFAULT true)
RETURNS TABLE (query integer, reference text, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE plpgsql STABLE STRICT PARALLEL RESTRICTED
AS $$
DECLARE
  held pg_catalog.text;
BEGIN
  PERFORM @extschema@.reference_checksearch(kind, strands, minlength);
  FOR held IN SELECT r.name FROM @extschema@.seqmora_reference AS r ORDER BY r.name LOOP
    RETURN QUERY
    SELECT q.i::integer, m.reference, m.record, m.strand, m.length, m.refpos, m.querypos
    FROM pg_catalog.unnest(queries) WITH ORDINALITY AS q(seq, i),
         LATERAL @extschema@.reference_matches(held, q.seq, kind, strands, minlength, acgtonly) AS m;
  END LOOP;
END $$;

ALTER FUNCTION @extschema@.reference_search(text, text, text, integer, boolean) PARALLEL RESTRICTED;

CREATE OR REPLACE FUNCTION @extschema@.reference_count(query text, kind text DEFAULT 'maxmatch',
                                                       strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                                       acgtonly boolean DEFAULT true)
RETURNS TABLE (reference text, hits bigint)
LANGUAGE plpgsql STABLE STRICT PARALLEL RESTRICTED
AS $$
BEGIN
  PERFORM @extschema@.reference_checksearch(kind, strands, minlength);
  RETURN QUERY
  SELECT r.name,
         (SELECT pg_catalog.count(*)
          FROM @extschema@.reference_matches(r.name, query, kind, strands, minlength, acgtonly))
  FROM @extschema@.seqmora_reference AS r
  ORDER BY r.name;
END $$;

-- The references held: name, length and number of records.
CREATE OR REPLACE FUNCTION @extschema@.reference_list()
RETURNS TABLE (name text, length integer, records integer)
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$
  SELECT r.name,
         CAST(COALESCE(r.length, pg_catalog.octet_length(@extschema@.stree_text(r.tree)))
              AS pg_catalog.int4),
         pg_catalog.cardinality(r.records)
  FROM @extschema@.seqmora_reference AS r
  ORDER BY r.name
$$;
