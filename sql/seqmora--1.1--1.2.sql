-- seqmora 1.1 to 1.2: the bodies of the reference functions and the
-- check of the reference table name every function, operator and type
-- with its schema, so that objects on the caller's search path never
-- run in their place (an exact-type match in any schema beats a
-- polymorphic pg_catalog function, wherever pg_catalog comes in the
-- path); the reference functions check a kind of match and a choice of
-- strands with the searches' own check. reference_search and
-- reference_count are defined with the chunked references below,
-- reference_add, reference_matches and reference_list with the
-- references in parts.
\echo Use "ALTER EXTENSION seqmora UPDATE TO '1.2'" to load this file. \quit

-- The check is bound when it is made: made again with the functions
-- and operators of pg_catalog.
ALTER TABLE @extschema@.seqmora_reference DROP CONSTRAINT seqmora_reference_check;
ALTER TABLE @extschema@.seqmora_reference ADD CONSTRAINT seqmora_reference_check
  CHECK (pg_catalog.cardinality(records) OPERATOR(pg_catalog.>) 0
         AND pg_catalog.cardinality(records) OPERATOR(pg_catalog.=) pg_catalog.cardinality(spans));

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
-- GFF3 out
------------------------------------------------------------------------

-- A GFF3 feature line as typed columns, for COPY ... TO. GFF3 counts
-- from 1 with both ends included, as int_interval does: start and end
-- are span's bounds.
CREATE TYPE @extschema@.gff3_line AS (seqid text, source text, type text, start integer,
                                      "end" integer, score text, strand text, phase text,
                                      attributes text);
COMMENT ON TYPE @extschema@.gff3_line IS
  'the nine columns of a GFF3 feature line, escaped as GFF3 escapes them';

-- The GFF3 line of a feature, from the columns of gff3_features (or of
-- genbank_features: record, a source, type, span, NULL, strand, NULL,
-- qualifiers); NULL source, score, strand, phase and attributes are '.'.
-- Not strict, so that the optional columns may be NULL.
CREATE FUNCTION @extschema@.to_gff3(seqid text, source text, type text,
                                    span @extschema@.int_interval,
                                    score double precision DEFAULT NULL,
                                    strand text DEFAULT NULL, phase integer DEFAULT NULL,
                                    attributes jsonb DEFAULT NULL)
  RETURNS @extschema@.gff3_line
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.to_gff3(text, text, text, @extschema@.int_interval,
                                        double precision, text, integer, jsonb) IS
  'a feature as the nine columns of a GFF3 line, attributes from jsonb';

------------------------------------------------------------------------
-- References of any size: trees larger than one value stored in chunks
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
  'references held by this server: name, suffix tree of the records joined by n (NULL when stored in parts), record names, their positions in their part''s tree, a never-reused identifier, tree bytes and length (set by reference_add)';

-- The trees of a reference stored as several parts, each part the
-- records firstrecord .. firstrecord + records - 1 of its reference
-- row (1-based) joined by n: a whole genome is more than one tree
-- indexes. A part's tree is in its row when one value holds it, NULL
-- when it is stored in seqmora_reference_chunk. A reference whose one
-- tree fits one value keeps it in its own row and has no part row.
CREATE TABLE @extschema@.seqmora_reference_part (
  reference bigint NOT NULL REFERENCES @extschema@.seqmora_reference (id) ON DELETE CASCADE,
  part integer NOT NULL CHECK (part OPERATOR(pg_catalog.>=) 0),
  id bigint NOT NULL UNIQUE
    DEFAULT pg_catalog.nextval('@extschema@.seqmora_reference_id_seq'::pg_catalog.regclass),
  tree @extschema@.stree,
  firstrecord integer NOT NULL CHECK (firstrecord OPERATOR(pg_catalog.>=) 1),
  records integer NOT NULL CHECK (records OPERATOR(pg_catalog.>=) 1),
  treebytes bigint NOT NULL,
  length bigint NOT NULL,
  PRIMARY KEY (reference, part)
);
SELECT pg_catalog.pg_extension_config_dump('@extschema@.seqmora_reference_part', '');
COMMENT ON TABLE @extschema@.seqmora_reference_part IS
  'parts of references stored as several trees: reference identifier, part number from 0, a never-reused identifier, suffix tree (NULL when chunked), first record (1-based) and number of records in the reference row, tree bytes and length';

-- The stored tree of a chunked part: its bytes after the value's
-- 4-byte header, cut in order into chunks 0, 1, ... of
-- seqmora.reference_chunk_size bytes (the last shorter). Stored
-- uncompressed, so that a fetch copies them straight into the tree's
-- copy. Deleting the part (or its reference) deletes its chunks.
CREATE TABLE @extschema@.seqmora_reference_chunk (
  part bigint NOT NULL REFERENCES @extschema@.seqmora_reference_part (id) ON DELETE CASCADE,
  chunk integer NOT NULL CHECK (chunk OPERATOR(pg_catalog.>=) 0),
  bytes bytea NOT NULL,
  PRIMARY KEY (part, chunk)
);
ALTER TABLE @extschema@.seqmora_reference_chunk ALTER COLUMN bytes SET STORAGE EXTERNAL;
SELECT pg_catalog.pg_extension_config_dump('@extschema@.seqmora_reference_chunk', '');

-- Searches read a stored tree unchecked: chunks are written by
-- reference_add and the functions that store parts, or by a superuser
-- (a restore), and by no one else.
CREATE FUNCTION @extschema@.reference_chunk_guard()
RETURNS trigger
AS 'MODULE_PATHNAME', 'reference_chunk_guard'
LANGUAGE C VOLATILE PARALLEL UNSAFE;
COMMENT ON FUNCTION @extschema@.reference_chunk_guard() IS
  'refuses chunks of stored trees written other than by the reference functions, unless by a superuser';
CREATE TRIGGER seqmora_reference_chunk_guard
  BEFORE INSERT OR UPDATE ON @extschema@.seqmora_reference_chunk
  FOR EACH ROW EXECUTE FUNCTION @extschema@.reference_chunk_guard();
COMMENT ON TABLE @extschema@.seqmora_reference_chunk IS
  'trees of chunked parts: part identifier, chunk number from 0, and the chunk''s bytes of the stored tree in order';

-- The matches of each of queries in every reference held, one reference
-- after the other, by query within a reference: the rows of
-- reference_matches (by strand, then in search order; matches never
-- cross a record's end), tagged with the query number.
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

-- The number of matches of query in each reference held, zero included.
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

------------------------------------------------------------------------
-- Alignments of chains, and PAF
------------------------------------------------------------------------

-- The chains of stree_chains (same arguments, same anchors) aligned base
-- by base: the gap between two anchors is filled by a banded global
-- alignment at unit edit costs, unless it is longer than maxgap on
-- either side or its two sides differ by more than band, where the
-- alignment ends and the next starts. One row per alignment: spans
-- 1-based closed within the records (the query's forward), matches,
-- aligned columns (matches, mismatches and indel bases), identity =
-- matches / columns, edit distance and an M/I/D CIGAR along the
-- reference (on '-' against the query's reverse complement). Rows by
-- record, query record and strand, then by chain score, then along the
-- chain.
CREATE FUNCTION @extschema@.stree_alignments(tree @extschema@.stree, records @extschema@.int_interval[],
                                             query text, queryrecords @extschema@.int_interval[],
                                             kind text DEFAULT 'mum', minlength integer DEFAULT 20,
                                             "window" integer DEFAULT 50,
                                             minscore double precision DEFAULT 40,
                                             minspan integer DEFAULT 0,
                                             maxgap integer DEFAULT 2000, band integer DEFAULT 100,
                                             OUT record integer, OUT refspan @extschema@.int_interval,
                                             OUT queryrecord integer, OUT queryspan @extschema@.int_interval,
                                             OUT strand text, OUT matches bigint, OUT columns bigint,
                                             OUT identity double precision, OUT editdistance bigint,
                                             OUT cigar text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'stree_alignments' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.stree_alignments(@extschema@.stree, @extschema@.int_interval[], text,
                                                 @extschema@.int_interval[], text, integer, integer,
                                                 double precision, integer, integer, integer) IS
  'chains of MUMs or maximal matches between a reference and a query assembly aligned base by base, with identity, edit distance and CIGAR';

-- The same alignments as PAF lines (minimap2's with the reference as its
-- index): query = the query record, target = the reference record, both
-- named by names and querynames (one per record of each map), positions
-- 0-based half-open, mapq 255 (none estimated), then the tags tp:A:P,
-- NM:i: (edit distance), de:f: (gap-compressed divergence) and cg:Z:
-- (the CIGAR), each a whole tag. COPY (SELECT * FROM stree_paf(...)) TO
-- STDOUT writes a PAF file.
CREATE FUNCTION @extschema@.stree_paf(tree @extschema@.stree, records @extschema@.int_interval[],
                                      query text, queryrecords @extschema@.int_interval[],
                                      names text[], querynames text[],
                                      kind text DEFAULT 'mum', minlength integer DEFAULT 20,
                                      "window" integer DEFAULT 50,
                                      minscore double precision DEFAULT 40,
                                      minspan integer DEFAULT 0,
                                      maxgap integer DEFAULT 2000, band integer DEFAULT 100,
                                      OUT qname text, OUT qlen integer, OUT qstart integer,
                                      OUT qend integer, OUT strand text, OUT tname text,
                                      OUT tlen integer, OUT tstart integer, OUT tend integer,
                                      OUT nmatch bigint, OUT alen bigint, OUT mapq integer,
                                      OUT tp text, OUT nm text, OUT de text, OUT cg text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'stree_paf' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.stree_paf(@extschema@.stree, @extschema@.int_interval[], text,
                                          @extschema@.int_interval[], text[], text[], text, integer,
                                          integer, double precision, integer, integer, integer) IS
  'alignments of a query assembly against a reference as the typed columns of PAF lines';

-- A summary of the alignments between two assemblies (same arguments as
-- stree_alignments): how many; the fraction of the reference's and of
-- the query's record bases that some alignment covers; the identity of
-- all alignments together (matches over aligned columns, so weighted by
-- columns); and the alignment ends that lie inside a record (not at its
-- first or last base) on each side, the breakpoints of rearrangements
-- (or of divergence the chains could not bridge).
CREATE FUNCTION @extschema@.stree_compare_summary(tree @extschema@.stree, records @extschema@.int_interval[],
                                                  query text, queryrecords @extschema@.int_interval[],
                                                  kind text DEFAULT 'mum', minlength integer DEFAULT 20,
                                                  "window" integer DEFAULT 50,
                                                  minscore double precision DEFAULT 40,
                                                  minspan integer DEFAULT 0,
                                                  maxgap integer DEFAULT 2000, band integer DEFAULT 100,
                                                  OUT alignments bigint,
                                                  OUT refaligned double precision,
                                                  OUT queryaligned double precision,
                                                  OUT identity double precision,
                                                  OUT refbreakpoints bigint,
                                                  OUT querybreakpoints bigint)
RETURNS record
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$
  WITH a AS MATERIALIZED (
    SELECT * FROM @extschema@.stree_alignments(tree, records, query, queryrecords, kind, minlength,
                                               "window", minscore, minspan, maxgap, band)),
  reflen AS (
    SELECT r.k, @extschema@.iint_high(r.span) OPERATOR(pg_catalog.-) @extschema@.iint_low(r.span)
                OPERATOR(pg_catalog.+) 1 AS bases
    FROM pg_catalog.unnest(records) WITH ORDINALITY AS r(span, k)),
  querylen AS (
    SELECT r.k, @extschema@.iint_high(r.span) OPERATOR(pg_catalog.-) @extschema@.iint_low(r.span)
                OPERATOR(pg_catalog.+) 1 AS bases
    FROM pg_catalog.unnest(queryrecords) WITH ORDINALITY AS r(span, k))
  SELECT
    (SELECT pg_catalog.count(*) FROM a),
    CAST(COALESCE((SELECT pg_catalog.sum(c.bases)
                   FROM (SELECT @extschema@.iint_coverage_agg(a.refspan) AS bases
                         FROM a GROUP BY a.record) AS c), 0) AS pg_catalog.float8)
      OPERATOR(pg_catalog./) CAST((SELECT pg_catalog.sum(l.bases) FROM reflen AS l) AS pg_catalog.float8),
    CAST(COALESCE((SELECT pg_catalog.sum(c.bases)
                   FROM (SELECT @extschema@.iint_coverage_agg(a.queryspan) AS bases
                         FROM a GROUP BY a.queryrecord) AS c), 0) AS pg_catalog.float8)
      OPERATOR(pg_catalog./) CAST((SELECT pg_catalog.sum(l.bases) FROM querylen AS l) AS pg_catalog.float8),
    (SELECT CAST(pg_catalog.sum(a.matches) AS pg_catalog.float8)
              OPERATOR(pg_catalog./) CAST(pg_catalog.sum(a.columns) AS pg_catalog.float8) FROM a),
    (SELECT pg_catalog.count(*) FILTER (WHERE @extschema@.iint_low(a.refspan) OPERATOR(pg_catalog.>) 1)
              OPERATOR(pg_catalog.+)
            pg_catalog.count(*) FILTER (WHERE @extschema@.iint_high(a.refspan) OPERATOR(pg_catalog.<) l.bases)
     FROM a JOIN reflen AS l ON l.k OPERATOR(pg_catalog.=) a.record),
    (SELECT pg_catalog.count(*) FILTER (WHERE @extschema@.iint_low(a.queryspan) OPERATOR(pg_catalog.>) 1)
              OPERATOR(pg_catalog.+)
            pg_catalog.count(*) FILTER (WHERE @extschema@.iint_high(a.queryspan) OPERATOR(pg_catalog.<) l.bases)
     FROM a JOIN querylen AS l ON l.k OPERATOR(pg_catalog.=) a.queryrecord)
$$;
COMMENT ON FUNCTION @extschema@.stree_compare_summary(@extschema@.stree, @extschema@.int_interval[], text,
                                                      @extschema@.int_interval[], text, integer, integer,
                                                      double precision, integer, integer, integer) IS
  'alignments, aligned fractions, column-weighted identity and breakpoints between a reference and a query assembly';

------------------------------------------------------------------------
-- A GiST operator class for a chromosome column beside int_interval
------------------------------------------------------------------------

-- gist_chrom_ops answers = on a text label (a chromosome or contig name)
-- and sorts by it, so that an index USING gist (chrom gist_chrom_ops,
-- span) builds sorted, keeps each chromosome's entries apart and serves
-- queries that name the chromosome: overlaps, positions and nearest
-- features by span <->, and exclusion constraints (chrom WITH =, span
-- WITH &&). A leaf key is the label as it is, so that index-only scans
-- return it without a fetch function; an inner key holds the smallest and
-- the largest label below it.
CREATE FUNCTION @extschema@.g_chrom_consistent(internal, text, smallint, oid, internal)
  RETURNS boolean
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_chrom_consistent(internal, text, smallint, oid, internal) IS
  'GiST consistency support for gist_chrom_ops';
CREATE FUNCTION @extschema@.g_chrom_union(internal, internal) RETURNS text
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_chrom_union(internal, internal) IS
  'GiST union support for gist_chrom_ops';
CREATE FUNCTION @extschema@.g_chrom_penalty(internal, internal, internal) RETURNS internal
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_chrom_penalty(internal, internal, internal) IS
  'GiST penalty support for gist_chrom_ops';
CREATE FUNCTION @extschema@.g_chrom_picksplit(internal, internal) RETURNS internal
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_chrom_picksplit(internal, internal) IS
  'GiST page split support for gist_chrom_ops';
CREATE FUNCTION @extschema@.g_chrom_same(text, text, internal) RETURNS internal
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_chrom_same(text, text, internal) IS
  'GiST key equality support for gist_chrom_ops';
CREATE FUNCTION @extschema@.g_chrom_sortsupport(internal) RETURNS void
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_chrom_sortsupport(internal) IS
  'GiST sort support for gist_chrom_ops: labels in byte order';
CREATE OPERATOR CLASS @extschema@.gist_chrom_ops FOR TYPE text USING gist AS
  OPERATOR 3 pg_catalog.= (text, text),
  FUNCTION 1 @extschema@.g_chrom_consistent(internal, text, smallint, oid, internal),
  FUNCTION 2 @extschema@.g_chrom_union(internal, internal),
  FUNCTION 5 @extschema@.g_chrom_penalty(internal, internal, internal),
  FUNCTION 6 @extschema@.g_chrom_picksplit(internal, internal),
  FUNCTION 7 @extschema@.g_chrom_same(text, text, internal),
  FUNCTION 11 @extschema@.g_chrom_sortsupport(internal);

------------------------------------------------------------------------
-- Batch searches of many queries
------------------------------------------------------------------------

-- stree_matches of each query of queries, in one search: the rows of
-- one call per query, in the same order, query after query, each tagged
-- with the query's number (its place in the array, from 1). A NULL or
-- empty query has no row. The walks of different queries are
-- interleaved and shared out over seqmora.search_threads, so that reads
-- cost per base about what one long query does.
CREATE FUNCTION @extschema@.stree_matches(tree @extschema@.stree, queries text[],
                                          kind text DEFAULT 'maxmatch', strands text DEFAULT 'both',
                                          minlength integer DEFAULT 20, acgtonly boolean DEFAULT true,
                                          OUT query integer, OUT strand text, OUT length integer,
                                          OUT refpos integer, OUT querypos integer, OUT record integer)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'stree_matchbatch' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.stree_matches(@extschema@.stree, text[], text, text, integer, boolean) IS
  'stree_matches of each query of a batch in one search, rows tagged with the query number';

-- The same over a multi-record tree: positions in the records of the map.
CREATE FUNCTION @extschema@.stree_matches(tree @extschema@.stree, records @extschema@.int_interval[],
                                          queries text[], kind text DEFAULT 'maxmatch',
                                          strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                          acgtonly boolean DEFAULT true,
                                          OUT query integer, OUT strand text, OUT length integer,
                                          OUT refpos integer, OUT querypos integer, OUT record integer)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'stree_matchbatch' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.stree_matches(@extschema@.stree, @extschema@.int_interval[], text[], text, text, integer, boolean) IS
  'stree_matches of each query of a batch over a multi-record tree, rows tagged with the query number';

------------------------------------------------------------------------
-- Dot plots of two assemblies compared
------------------------------------------------------------------------

-- An SVG picture of the rows comparing a reference and a query assembly
-- (stree_matches with both maps, stree_chains, alignments): each row is
-- a segment from its reference span, within reference record number
-- record, to its query span, within query record queryrecord, rising
-- on '+' and falling on '-'. The record maps (int_interval[], as
-- stree_spans_agg makes them) and names (text[], NULL for numbers) lay
-- out the axes and are taken from the group's first row; size is the
-- longer side in pixels (64 to 4096; 800 when left out), both axes at
-- one scale. Rows are drawn into the picture's pixel grid as they come,
-- so the state is as large as the picture, whatever the rows; a row
-- with a NULL record, span or strand is left out. NULL over no rows.
CREATE FUNCTION @extschema@.dotplot_step(internal, integer, @extschema@.int_interval, integer,
                                         @extschema@.int_interval, text,
                                         @extschema@.int_interval[], text[],
                                         @extschema@.int_interval[], text[], integer)
  RETURNS internal
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.dotplot_step(internal, integer, @extschema@.int_interval, integer,
                                             @extschema@.int_interval, text,
                                             @extschema@.int_interval[], text[],
                                             @extschema@.int_interval[], text[], integer) IS
  'transition function of dotplot_agg';
CREATE FUNCTION @extschema@.dotplot_step(internal, integer, @extschema@.int_interval, integer,
                                         @extschema@.int_interval, text,
                                         @extschema@.int_interval[], text[],
                                         @extschema@.int_interval[], text[])
  RETURNS internal
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.dotplot_step(internal, integer, @extschema@.int_interval, integer,
                                             @extschema@.int_interval, text,
                                             @extschema@.int_interval[], text[],
                                             @extschema@.int_interval[], text[]) IS
  'transition function of dotplot_agg at the default size';
CREATE FUNCTION @extschema@.dotplot_combine(internal, internal) RETURNS internal
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.dotplot_combine(internal, internal) IS
  'combine function of dotplot_agg';
CREATE FUNCTION @extschema@.dotplot_serialize(internal) RETURNS bytea
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.dotplot_serialize(internal) IS
  'serialization function of dotplot_agg';
CREATE FUNCTION @extschema@.dotplot_deserialize(bytea, internal) RETURNS internal
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.dotplot_deserialize(bytea, internal) IS
  'deserialization function of dotplot_agg';
CREATE FUNCTION @extschema@.dotplot_final(internal) RETURNS text
  AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.dotplot_final(internal) IS
  'final function of dotplot_agg';

CREATE AGGREGATE @extschema@.dotplot_agg(record integer, refspan @extschema@.int_interval,
                                         queryrecord integer, queryspan @extschema@.int_interval,
                                         strand text, records @extschema@.int_interval[],
                                         names text[], queryrecords @extschema@.int_interval[],
                                         querynames text[], size integer) (
  SFUNC = @extschema@.dotplot_step, STYPE = internal,
  FINALFUNC = @extschema@.dotplot_final,
  COMBINEFUNC = @extschema@.dotplot_combine,
  SERIALFUNC = @extschema@.dotplot_serialize, DESERIALFUNC = @extschema@.dotplot_deserialize,
  PARALLEL = SAFE
);
COMMENT ON AGGREGATE @extschema@.dotplot_agg(integer, @extschema@.int_interval, integer,
                                             @extschema@.int_interval, text,
                                             @extschema@.int_interval[], text[],
                                             @extschema@.int_interval[], text[], integer) IS
  'SVG dot plot of matches, chains or alignments between two assemblies, size pixels along the longer side';
CREATE AGGREGATE @extschema@.dotplot_agg(record integer, refspan @extschema@.int_interval,
                                         queryrecord integer, queryspan @extschema@.int_interval,
                                         strand text, records @extschema@.int_interval[],
                                         names text[], queryrecords @extschema@.int_interval[],
                                         querynames text[]) (
  SFUNC = @extschema@.dotplot_step, STYPE = internal,
  FINALFUNC = @extschema@.dotplot_final,
  COMBINEFUNC = @extschema@.dotplot_combine,
  SERIALFUNC = @extschema@.dotplot_serialize, DESERIALFUNC = @extschema@.dotplot_deserialize,
  PARALLEL = SAFE
);
COMMENT ON AGGREGATE @extschema@.dotplot_agg(integer, @extschema@.int_interval, integer,
                                             @extschema@.int_interval, text,
                                             @extschema@.int_interval[], text[],
                                             @extschema@.int_interval[], text[]) IS
  'SVG dot plot of matches, chains or alignments between two assemblies, 800 pixels along the longer side';

------------------------------------------------------------------------
-- Whole genomes: references in parts
------------------------------------------------------------------------

-- Stores reference name made of the records named records with
-- sequences seqs. The records are split into parts by
-- reference_split (seqmora.reference_part_limit): a reference of one
-- part is stored as one tree, in the row when one value holds it (up
-- to seqmora.reference_value_limit), where every search over a
-- reference's tree finds it, in chunks of seqmora.reference_chunk_size
-- otherwise; a reference of several parts has one tree per part
-- (seqmora_reference_part), built one after the other. Returns its
-- length, the one tree's text length (records joined by n). An empty
-- record fails with 22023, a NULL one with 22004, a record above the
-- engine's limit with 54000, all before building, and an existing name
-- with 23505.
CREATE OR REPLACE FUNCTION @extschema@.reference_add(name text, records text[], seqs text[])
RETURNS integer
AS 'MODULE_PATHNAME', 'reference_add'
LANGUAGE C VOLATILE STRICT PARALLEL UNSAFE;

-- The part (from 0) of each record of those lengths: records in order,
-- a part taking records while they joined by n stay within partlimit
-- bytes (NULL: seqmora.reference_part_limit), a longer record a part of
-- its own. 54000 for a record above the engine's limit.
CREATE FUNCTION @extschema@.reference_split(lengths bigint[], partlimit bigint DEFAULT NULL)
RETURNS integer[]
AS 'MODULE_PATHNAME', 'reference_split'
LANGUAGE C STABLE PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.reference_split(bigint[], bigint) IS
  'the part of each record of the given lengths when a reference is stored in parts';

-- Adds the records as further parts of reference name, split as
-- reference_add splits, after the parts it has: a genome larger than
-- one call's argument goes in by several calls. Creates the reference
-- when absent; the tree of a reference held in its row moves into its
-- part 0. Returns the reference's new length.
CREATE FUNCTION @extschema@.reference_append(name text, records text[], seqs text[])
RETURNS bigint
AS 'MODULE_PATHNAME', 'reference_append'
LANGUAGE C VOLATILE STRICT PARALLEL UNSAFE;
COMMENT ON FUNCTION @extschema@.reference_append(text, text[], text[]) IS
  'adds records to a reference as further parts, creating it when absent; returns its length';

-- Stores the records as part part of reference name, unsplit, creating
-- the reference when absent (a shard holding some of a reference's
-- parts); 23505 when the part exists. Returns the part's length.
CREATE FUNCTION @extschema@.reference_add_part(name text, part integer, records text[], seqs text[])
RETURNS bigint
AS 'MODULE_PATHNAME', 'reference_add_part'
LANGUAGE C VOLATILE STRICT PARALLEL UNSAFE;
COMMENT ON FUNCTION @extschema@.reference_add_part(text, integer, text[], text[]) IS
  'stores records as one given part of a reference; returns the part''s length';

-- Removes reference name with its parts and chunks; false when absent.
CREATE FUNCTION @extschema@.reference_drop(name text)
RETURNS boolean
LANGUAGE sql VOLATILE STRICT PARALLEL UNSAFE
AS $$
  WITH dropped AS (
    DELETE FROM @extschema@.seqmora_reference AS r
    WHERE r.name OPERATOR(pg_catalog.=) reference_drop.name RETURNING 1)
  SELECT EXISTS (SELECT FROM dropped)
$$;
COMMENT ON FUNCTION @extschema@.reference_drop(text) IS
  'removes a reference with its parts and chunks; false when absent';

-- Removes the parts first, first + 1, ... of reference name with their
-- records and chunks, the reference itself when no part is left (a
-- tree held in its row is its part 0): what an append through the
-- proxy stored before it failed. Returns the number of parts removed.
CREATE FUNCTION @extschema@.reference_drop_parts(name text, first integer)
RETURNS integer
LANGUAGE plpgsql VOLATILE STRICT PARALLEL UNSAFE
AS $$
DECLARE
  held @extschema@.seqmora_reference;
  dropped pg_catalog.int4;
BEGIN
  SELECT * INTO held FROM @extschema@.seqmora_reference AS r
  WHERE r.name OPERATOR(pg_catalog.=) reference_drop_parts.name FOR UPDATE;
  IF NOT FOUND OR (held.tree IS NOT NULL AND first OPERATOR(pg_catalog.>) 0) THEN
    RETURN 0;
  END IF;
  IF held.tree IS NOT NULL THEN
    DELETE FROM @extschema@.seqmora_reference AS r WHERE r.id OPERATOR(pg_catalog.=) held.id;
    RETURN 1;
  END IF;
  DELETE FROM @extschema@.seqmora_reference_part AS p
  WHERE p.reference OPERATOR(pg_catalog.=) held.id AND p.part OPERATOR(pg_catalog.>=) first;
  GET DIAGNOSTICS dropped = ROW_COUNT;
  IF NOT EXISTS (SELECT FROM @extschema@.seqmora_reference_part AS p
                 WHERE p.reference OPERATOR(pg_catalog.=) held.id) THEN
    DELETE FROM @extschema@.seqmora_reference AS r WHERE r.id OPERATOR(pg_catalog.=) held.id;
  ELSIF dropped OPERATOR(pg_catalog.>) 0 THEN
    -- The records of the parts kept, in part order, numbered anew.
    UPDATE @extschema@.seqmora_reference AS r
    SET records = ARRAY(SELECT held.records[k]
                        FROM @extschema@.seqmora_reference_part AS p,
                             pg_catalog.generate_series(p.firstrecord,
                                                        p.firstrecord OPERATOR(pg_catalog.+) p.records
                                                        OPERATOR(pg_catalog.-) 1) AS k
                        WHERE p.reference OPERATOR(pg_catalog.=) held.id ORDER BY p.part, k),
        spans = ARRAY(SELECT held.spans[k]
                      FROM @extschema@.seqmora_reference_part AS p,
                           pg_catalog.generate_series(p.firstrecord,
                                                      p.firstrecord OPERATOR(pg_catalog.+) p.records
                                                      OPERATOR(pg_catalog.-) 1) AS k
                      WHERE p.reference OPERATOR(pg_catalog.=) held.id ORDER BY p.part, k),
        treebytes = (SELECT pg_catalog.sum(p.treebytes) FROM @extschema@.seqmora_reference_part AS p
                     WHERE p.reference OPERATOR(pg_catalog.=) held.id),
        length = (SELECT pg_catalog.sum(p.length) OPERATOR(pg_catalog.+) pg_catalog.count(*)
                         OPERATOR(pg_catalog.-) 1
                  FROM @extschema@.seqmora_reference_part AS p
                  WHERE p.reference OPERATOR(pg_catalog.=) held.id)
    WHERE r.id OPERATOR(pg_catalog.=) held.id;
    UPDATE @extschema@.seqmora_reference_part AS p
    SET firstrecord = n.firstrecord
    FROM (SELECT q.part, (pg_catalog.sum(q.records) OVER (ORDER BY q.part) OPERATOR(pg_catalog.-) q.records
                          OPERATOR(pg_catalog.+) 1)::pg_catalog.int4 AS firstrecord
          FROM @extschema@.seqmora_reference_part AS q
          WHERE q.reference OPERATOR(pg_catalog.=) held.id) AS n
    WHERE p.reference OPERATOR(pg_catalog.=) held.id AND p.part OPERATOR(pg_catalog.=) n.part;
  END IF;
  RETURN dropped;
END $$;
COMMENT ON FUNCTION @extschema@.reference_drop_parts(text, integer) IS
  'removes the parts of a reference from a number on, with their records (the reference with its last part); returns how many';

-- Every part held here: a reference whose tree is in its row as its
-- part 0.
CREATE FUNCTION @extschema@.reference_parts()
RETURNS TABLE (reference text, part integer, records integer, length bigint, treebytes bigint,
               chunked boolean)
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$
  SELECT r.name, 0, pg_catalog.cardinality(r.records),
         COALESCE(r.length, pg_catalog.octet_length(@extschema@.stree_text(r.tree))),
         COALESCE(r.treebytes,
                  pg_catalog.octet_length(@extschema@.stree_send(r.tree)) OPERATOR(pg_catalog.+) 4),
         false
  FROM @extschema@.seqmora_reference AS r
  WHERE r.tree IS NOT NULL
  UNION ALL
  SELECT r.name, p.part, p.records, p.length, p.treebytes, p.tree IS NULL
  FROM @extschema@.seqmora_reference AS r
  JOIN @extschema@.seqmora_reference_part AS p ON p.reference OPERATOR(pg_catalog.=) r.id
  WHERE r.tree IS NULL
  ORDER BY 1, 2
$$;
COMMENT ON FUNCTION @extschema@.reference_parts() IS
  'the parts of the references held here: records, length, tree bytes and whether chunked';

-- The matches of query in the reference named name, of one tree or in
-- parts: the rows of one tree over the whole text (records joined by
-- n), by part, then as one tree's rows of that part. Maximal matches
-- come part by part, one per call; MUM kinds keep a part's rows whose
-- string occurs in no other part held here. A chunked tree is copied
-- once per server (shared cache) or backend, never into parallel
-- workers.
CREATE FUNCTION @extschema@.reference_matches(name text, query text, kind text DEFAULT 'maxmatch',
                                              strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                              acgtonly boolean DEFAULT true)
RETURNS TABLE (reference text, record text, strand text,
               length integer, refpos integer, querypos integer)
AS 'MODULE_PATHNAME', 'reference_matches'
LANGUAGE C STABLE STRICT PARALLEL RESTRICTED;
COMMENT ON FUNCTION @extschema@.reference_matches(text, text, text, text, integer, boolean) IS
  'matches of a query in one reference held, of one tree or in parts, tagged with reference, record and strand';

-- The rows of reference_matches with the part that found each; no row
-- when name is not held here.
CREATE FUNCTION @extschema@.reference_part_matches(name text, query text, kind text DEFAULT 'maxmatch',
                                                   strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                                   acgtonly boolean DEFAULT true)
RETURNS TABLE (part integer, record text, strand text,
               length integer, refpos integer, querypos integer)
AS 'MODULE_PATHNAME', 'reference_part_matches'
LANGUAGE C STABLE STRICT PARALLEL RESTRICTED;
COMMENT ON FUNCTION @extschema@.reference_part_matches(text, text, text, text, integer, boolean) IS
  'matches of a query in the parts of a reference held here, tagged with part, record and strand';

-- The rows of reference_search with the part that found each.
CREATE FUNCTION @extschema@.reference_part_search(queries text[], kind text DEFAULT 'maxmatch',
                                                  strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                                  acgtonly boolean DEFAULT true)
RETURNS TABLE (query integer, reference text, part integer, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE plpgsql STABLE STRICT PARALLEL RESTRICTED
AS $$
DECLARE
  held pg_catalog.text;
BEGIN
  PERFORM @extschema@.reference_checksearch(kind, strands, minlength);
  FOR held IN SELECT r.name FROM @extschema@.seqmora_reference AS r ORDER BY r.name LOOP
    RETURN QUERY
    SELECT q.i::integer, held, m.part, m.record, m.strand, m.length, m.refpos, m.querypos
    FROM pg_catalog.unnest(queries) WITH ORDINALITY AS q(seq, i),
         LATERAL @extschema@.reference_part_matches(held, q.seq, kind, strands, minlength,
                                                    acgtonly) AS m;
  END LOOP;
END $$;
COMMENT ON FUNCTION @extschema@.reference_part_search(text[], text, text, integer, boolean) IS
  'matches of each of several queries in every reference held, tagged with query number, reference, part, record and strand';

-- The 1-based indexes k of the rows given (as reference_part_matches
-- and reference_part_search give them: query number into queries,
-- strand, forward 1-based querypos, length) whose string occurs in a
-- part of reference[k] held here other than part[k]; rows of
-- references not held here are skipped. Each part's tree is read once
-- for all the rows.
CREATE FUNCTION @extschema@.reference_elsewhere(queries text[], query integer[], reference text[],
                                                part integer[], strand text[], querypos integer[],
                                                length integer[])
RETURNS SETOF integer
AS 'MODULE_PATHNAME', 'reference_elsewhere'
LANGUAGE C STABLE STRICT PARALLEL RESTRICTED;
COMMENT ON FUNCTION @extschema@.reference_elsewhere(text[], integer[], text[], integer[], text[],
                                                    integer[], integer[]) IS
  'the rows of a MUM search whose string occurs in another part of their reference held here';

-- The references held: name, length and number of records. The length
-- is NULL above the range of integer; reference_parts() gives the
-- lengths of the parts as bigint.
CREATE OR REPLACE FUNCTION @extschema@.reference_list()
RETURNS TABLE (name text, length integer, records integer)
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$
  SELECT r.name,
         CAST(NULLIF(LEAST(COALESCE(r.length,
                                    pg_catalog.octet_length(@extschema@.stree_text(r.tree))),
                           2147483648), 2147483648)
              AS pg_catalog.int4),
         pg_catalog.cardinality(r.records)
  FROM @extschema@.seqmora_reference AS r
  ORDER BY r.name
$$;

------------------------------------------------------------------------
-- locus: a span on a named chromosome in one value
------------------------------------------------------------------------

-- A locus is a label (a chromosome or contig name) and an int_interval
-- in one value, written label:(low,high). An expression index
-- USING gist (locus(chrom, span)) serves queries that name the
-- chromosome through one column: locus(chrom, span) && locus('chr2', w)
-- for overlaps, @> and <@ for containment, and <-> for the nearest
-- features (infinite between labels). The sorted build orders by label,
-- then low, so each label's entries fill pages of their own.
CREATE TYPE @extschema@.locus;
CREATE FUNCTION @extschema@.locus_in(cstring) RETURNS @extschema@.locus
AS 'MODULE_PATHNAME', 'locus_in' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.locus_in(cstring) IS 'text input of locus: label:(low,high)';
CREATE FUNCTION @extschema@.locus_out(@extschema@.locus) RETURNS cstring
AS 'MODULE_PATHNAME', 'locus_out' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.locus_out(@extschema@.locus) IS
  'text output of locus: label:( low , high )';
CREATE FUNCTION @extschema@.locus_recv(internal) RETURNS @extschema@.locus
AS 'MODULE_PATHNAME', 'locus_recv' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.locus_recv(internal) IS
  'binary input of locus: low and high as big-endian int4, then the label';
CREATE FUNCTION @extschema@.locus_send(@extschema@.locus) RETURNS bytea
AS 'MODULE_PATHNAME', 'locus_send' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.locus_send(@extschema@.locus) IS
  'binary output of locus: low and high as big-endian int4, then the label';
CREATE TYPE @extschema@.locus (INPUT = @extschema@.locus_in, OUTPUT = @extschema@.locus_out,
                               RECEIVE = @extschema@.locus_recv, SEND = @extschema@.locus_send,
                               INTERNALLENGTH = VARIABLE, ALIGNMENT = int4, STORAGE = main);
COMMENT ON TYPE @extschema@.locus IS 'a span on a labelled sequence: label:(low,high)';

CREATE FUNCTION @extschema@.locus(label text, span @extschema@.int_interval)
RETURNS @extschema@.locus
AS 'MODULE_PATHNAME', 'locus' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.locus(text, @extschema@.int_interval) IS
  'the locus of a span on a label, for gist (locus(chrom, span)) indexes';
CREATE FUNCTION @extschema@.locus_overlaps(@extschema@.locus, @extschema@.locus) RETURNS boolean
AS 'MODULE_PATHNAME', 'locus_overlaps' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.locus_overlaps(@extschema@.locus, @extschema@.locus) IS
  'same label and overlapping spans';
CREATE FUNCTION @extschema@.locus_contains(@extschema@.locus, @extschema@.locus) RETURNS boolean
AS 'MODULE_PATHNAME', 'locus_contains' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.locus_contains(@extschema@.locus, @extschema@.locus) IS
  'same label and the first span holds the second';
CREATE FUNCTION @extschema@.locus_contained(@extschema@.locus, @extschema@.locus) RETURNS boolean
AS 'MODULE_PATHNAME', 'locus_contained' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.locus_contained(@extschema@.locus, @extschema@.locus) IS
  'same label and the second span holds the first';
CREATE FUNCTION @extschema@.locus_distance(@extschema@.locus, @extschema@.locus)
RETURNS double precision
AS 'MODULE_PATHNAME', 'locus_distance' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.locus_distance(@extschema@.locus, @extschema@.locus) IS
  'distance of the spans on one label, infinity between labels';

CREATE OPERATOR @extschema@.&& (LEFTARG = @extschema@.locus, RIGHTARG = @extschema@.locus,
  FUNCTION = @extschema@.locus_overlaps, COMMUTATOR = OPERATOR(@extschema@.&&),
  RESTRICT = pg_catalog.areasel, JOIN = pg_catalog.areajoinsel);
COMMENT ON OPERATOR @extschema@.&& (@extschema@.locus, @extschema@.locus) IS
  'same label and overlapping spans';
CREATE OPERATOR @extschema@.@> (LEFTARG = @extschema@.locus, RIGHTARG = @extschema@.locus,
  FUNCTION = @extschema@.locus_contains, COMMUTATOR = OPERATOR(@extschema@.<@),
  RESTRICT = pg_catalog.contsel, JOIN = pg_catalog.contjoinsel);
COMMENT ON OPERATOR @extschema@.@> (@extschema@.locus, @extschema@.locus) IS
  'same label and the left span holds the right one';
CREATE OPERATOR @extschema@.<@ (LEFTARG = @extschema@.locus, RIGHTARG = @extschema@.locus,
  FUNCTION = @extschema@.locus_contained, COMMUTATOR = OPERATOR(@extschema@.@>),
  RESTRICT = pg_catalog.contsel, JOIN = pg_catalog.contjoinsel);
COMMENT ON OPERATOR @extschema@.<@ (@extschema@.locus, @extschema@.locus) IS
  'same label and the right span holds the left one';
CREATE OPERATOR @extschema@.<-> (LEFTARG = @extschema@.locus, RIGHTARG = @extschema@.locus,
  FUNCTION = @extschema@.locus_distance, COMMUTATOR = OPERATOR(@extschema@.<->));
COMMENT ON OPERATOR @extschema@.<-> (@extschema@.locus, @extschema@.locus) IS
  'distance of the spans on one label, infinity between labels';

CREATE FUNCTION @extschema@.g_locus_consistent(internal, @extschema@.locus, smallint, oid, internal)
RETURNS boolean AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_locus_consistent(internal, @extschema@.locus, smallint, oid,
                                                   internal) IS
  'GiST consistency support for locus';
CREATE FUNCTION @extschema@.g_locus_distance(internal, @extschema@.locus, smallint, oid, internal)
RETURNS double precision AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_locus_distance(internal, @extschema@.locus, smallint, oid,
                                                 internal) IS
  'GiST distance support for locus';
CREATE FUNCTION @extschema@.g_locus_compress(internal) RETURNS internal
AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_locus_compress(internal) IS
  'GiST compression support for locus: common chromosome names and short spans in 7 bytes';
CREATE FUNCTION @extschema@.g_locus_fetch(internal) RETURNS internal
AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_locus_fetch(internal) IS
  'GiST fetch support for locus, for index-only scans';
CREATE FUNCTION @extschema@.g_locus_union(internal, internal) RETURNS @extschema@.locus
AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_locus_union(internal, internal) IS 'GiST union support for locus';
CREATE FUNCTION @extschema@.g_locus_penalty(internal, internal, internal) RETURNS internal
AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_locus_penalty(internal, internal, internal) IS
  'GiST penalty support for locus';
CREATE FUNCTION @extschema@.g_locus_picksplit(internal, internal) RETURNS internal
AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_locus_picksplit(internal, internal) IS
  'GiST page split support for locus';
CREATE FUNCTION @extschema@.g_locus_same(@extschema@.locus, @extschema@.locus, internal)
RETURNS internal AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_locus_same(@extschema@.locus, @extschema@.locus, internal) IS
  'GiST key equality support for locus';
CREATE FUNCTION @extschema@.g_locus_sortsupport(internal) RETURNS void
AS 'MODULE_PATHNAME' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
COMMENT ON FUNCTION @extschema@.g_locus_sortsupport(internal) IS
  'GiST sort support for locus: by label, then low';
CREATE OPERATOR CLASS @extschema@.gist_locus_ops DEFAULT FOR TYPE @extschema@.locus USING gist AS
  OPERATOR 3 @extschema@.&& (@extschema@.locus, @extschema@.locus),
  OPERATOR 7 @extschema@.@> (@extschema@.locus, @extschema@.locus),
  OPERATOR 8 @extschema@.<@ (@extschema@.locus, @extschema@.locus),
  OPERATOR 15 @extschema@.<-> (@extschema@.locus, @extschema@.locus) FOR ORDER BY pg_catalog.float_ops,
  FUNCTION 1 @extschema@.g_locus_consistent(internal, @extschema@.locus, smallint, oid, internal),
  FUNCTION 2 @extschema@.g_locus_union(internal, internal),
  FUNCTION 3 @extschema@.g_locus_compress(internal),
  FUNCTION 5 @extschema@.g_locus_penalty(internal, internal, internal),
  FUNCTION 6 @extschema@.g_locus_picksplit(internal, internal),
  FUNCTION 7 @extschema@.g_locus_same(@extschema@.locus, @extschema@.locus, internal),
  FUNCTION 8 @extschema@.g_locus_distance(internal, @extschema@.locus, smallint, oid, internal),
  FUNCTION 9 @extschema@.g_locus_fetch(internal),
  FUNCTION 11 @extschema@.g_locus_sortsupport(internal);
