-- seqmora 1.0 to 1.1: ALTER EXTENSION seqmora UPDATE TO '1.1'.
\echo Use "ALTER EXTENSION seqmora UPDATE TO '1.1'" to load this file. \quit

------------------------------------------------------------------------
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
-- after the other (each tree is fetched once for all queries), by query
-- and strand within a reference. Reverse rows give the leftmost forward
-- position of the query bases whose reverse complement matches. A valid
-- query has one byte per base: octet_length is its length, where length
-- would count the characters of a genome for every row.
CREATE FUNCTION @extschema@.reference_search(queries text[], kind text DEFAULT 'maxmatch',
                                             strands text DEFAULT 'both', minlength integer DEFAULT 20)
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
    SELECT q.i::integer, r.name, r.records[k.i], s.strand, m.length,
           m.refpos - @extschema@.iint_low(r.spans[k.i]) + 1,
           CASE s.strand WHEN '+' THEN m.querypos
                         ELSE pg_catalog.octet_length(q.seq) - m.querypos - m.length + 2 END
    FROM @extschema@.seqmora_reference AS r,
         pg_catalog.unnest(queries) WITH ORDINALITY AS q(seq, i),
         LATERAL (SELECT '+', q.seq WHERE strands <> 'reverse'
                  UNION ALL
                  SELECT '-', @extschema@.revcomp(q.seq) WHERE strands <> 'forward') AS s(strand, seq),
         LATERAL @extschema@.maxmatch0(r.tree, s.seq, kind <> 'maxmatch', minlength) AS m,
         LATERAL (SELECT pg_catalog.count(*)::integer FROM pg_catalog.unnest(r.spans) AS t(span)
                  WHERE @extschema@.iint_low(t.span) <= m.refpos) AS k(i)
    WHERE r.name = held
      -- A true MUM occurs once in the searched strand of the query too.
      AND (kind <> 'mum'
           OR pg_catalog.strpos(pg_catalog.substr(s.seq, m.querypos + 1),
                                pg_catalog.substr(s.seq, m.querypos, m.length)) = 0
              AND pg_catalog.strpos(s.seq, pg_catalog.substr(s.seq, m.querypos, m.length)) = m.querypos)
    ORDER BY q.i, s.strand;
  END LOOP;
END $$;
COMMENT ON FUNCTION @extschema@.reference_search(text[], text, text, integer) IS
  'matches of each of several queries in every reference held, tagged with query number, reference, record and strand';

-- The matches of query in every reference held: the rows of the search
-- of several queries for it alone, without the query number.
CREATE FUNCTION @extschema@.reference_search(query text, kind text DEFAULT 'maxmatch',
                                             strands text DEFAULT 'both', minlength integer DEFAULT 20)
RETURNS TABLE (reference text, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$
  SELECT m.reference, m.record, m.strand, m.length, m.refpos, m.querypos
  FROM @extschema@.reference_search(ARRAY[query], kind, strands, minlength) AS m
$$;
COMMENT ON FUNCTION @extschema@.reference_search(text, text, text, integer) IS
  'matches of a query in every reference held, tagged with reference, record and strand';

-- The number of matches of query in each reference held, zero included.
-- Maximal matches and MUM candidates are counted without making rows.
CREATE FUNCTION @extschema@.reference_count(query text, kind text DEFAULT 'maxmatch',
                                            strands text DEFAULT 'both', minlength integer DEFAULT 20)
RETURNS TABLE (reference text, hits bigint)
LANGUAGE plpgsql STABLE STRICT PARALLEL SAFE
AS $$
BEGIN
  PERFORM @extschema@.reference_checksearch(kind, strands);
  IF kind = 'mum' THEN
    RETURN QUERY
    SELECT r.name, pg_catalog.count(m.reference)
    FROM @extschema@.seqmora_reference AS r
    LEFT JOIN @extschema@.reference_search(query, kind, strands, minlength) AS m ON m.reference = r.name
    GROUP BY r.name ORDER BY r.name;
  ELSE
    RETURN QUERY
    SELECT r.name,
           CASE WHEN strands <> 'reverse'
                THEN @extschema@.maxmatchcount(r.tree, query, kind = 'mumcand', minlength, false)::bigint
                ELSE 0 END
           + CASE WHEN strands <> 'forward'
                  THEN @extschema@.maxmatchcount(r.tree, @extschema@.revcomp(query), kind = 'mumcand', minlength, false)
                  ELSE 0 END
    FROM @extschema@.seqmora_reference AS r
    ORDER BY r.name;
  END IF;
END $$;
COMMENT ON FUNCTION @extschema@.reference_count(text, text, text, integer) IS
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
