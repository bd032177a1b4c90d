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

-- ------------------------------------------------------------------
-- BED files in and out. BED's 0-based half-open [start, end) is the
-- int_interval (start + 1, end); an empty range start = end is the
-- empty (start + 1, start).
-- ------------------------------------------------------------------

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
