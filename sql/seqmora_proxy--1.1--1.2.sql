-- seqmora_proxy 1.1 to 1.2: cluster_name() names the functions and
-- operators it uses with their schema (nullif compared with whatever
-- = the caller's search path found first); references stored in parts
-- placed on the shards by size, and searches exact over references
-- whose parts are on several shards.
\echo Use "ALTER EXTENSION seqmora_proxy UPDATE TO '1.2'" to load this file. \quit

-- The PL/Proxy cluster that the functions run on: the setting
-- seqmora_proxy.cluster, or seqmora when it is unset or empty.
CREATE OR REPLACE FUNCTION @extschema@.cluster_name()
RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE
AS $$
  SELECT CASE WHEN pg_catalog.current_setting('seqmora_proxy.cluster', true) OPERATOR(pg_catalog.<>) ''
              THEN pg_catalog.current_setting('seqmora_proxy.cluster', true)
              ELSE 'seqmora' END
$$;

------------------------------------------------------------------------
-- References in parts, placed on the shards by size
------------------------------------------------------------------------

-- The shards of the cluster, each as the lowest of its partitions: the
-- partitions p0, p1, ... of the cluster's foreign server, one shard per
-- distinct connection string, as PL/Proxy opens one connection per
-- string and RUN ON ALL runs once on each. Partitions that name one
-- server thus count once when parts are placed by size.
CREATE FUNCTION @extschema@.cluster_shards()
RETURNS SETOF integer
LANGUAGE sql STABLE PARALLEL SAFE
AS $$
  SELECT pg_catalog.min(pg_catalog.substr(o.option_name, 2)::pg_catalog.int4)
  FROM pg_catalog.pg_foreign_server AS s,
       LATERAL pg_catalog.pg_options_to_table(s.srvoptions) AS o
  WHERE s.srvname OPERATOR(pg_catalog.=) @extschema@.cluster_name()
    AND o.option_name OPERATOR(pg_catalog.~) '^p[0-9]+$'
  GROUP BY o.option_value
  ORDER BY 1
$$;
COMMENT ON FUNCTION @extschema@.cluster_shards() IS
  'the shards of the cluster, each as the lowest partition of its connection string';

-- The part limit set in this session (seqmora.reference_part_limit, in
-- bytes), or NULL when it is not set here, so that the shards' own
-- setting applies. The proxy's database need not have seqmora: the
-- setting may be a placeholder, given as the user wrote it.
CREATE FUNCTION @extschema@.part_limit()
RETURNS bigint
LANGUAGE sql STABLE PARALLEL SAFE
AS $$
  SELECT pg_catalog.pg_size_bytes(pg_catalog.regexp_replace(v.setting, '([0-9]) *B$', '\1'))
  FROM (SELECT CASE WHEN s.name IS NULL
                    THEN pg_catalog.current_setting('seqmora.reference_part_limit', true)
                    WHEN s.source OPERATOR(pg_catalog.<>) 'default' THEN s.setting END
        FROM (VALUES (1)) AS one
             LEFT JOIN pg_catalog.pg_settings AS s
             ON s.name OPERATOR(pg_catalog.=) 'seqmora.reference_part_limit') AS v(setting)
  WHERE v.setting OPERATOR(pg_catalog.<>) ''
$$;
COMMENT ON FUNCTION @extschema@.part_limit() IS
  'seqmora.reference_part_limit in bytes when set in this session, else NULL';

-- The parts held on every shard (a reference whose tree is in its row
-- as its part 0), in no particular order.
CREATE FUNCTION @extschema@.reference_parts()
RETURNS TABLE (reference text, part integer, records integer, length bigint, treebytes bigint,
               chunked boolean)
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON ALL;
  TARGET reference_parts;
$$;
COMMENT ON FUNCTION @extschema@.reference_parts() IS
  'the parts held on every shard: reference, part, records, length, tree bytes and whether chunked';

-- The part (from 0) of each record of the lengths given, by the rule of
-- the shards' reference_split (one of them decides: they all have it).
CREATE FUNCTION @extschema@.shard_split(lengths bigint[], partlimit bigint)
RETURNS integer[]
LANGUAGE plproxy VOLATILE
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON 0;
  TARGET reference_split;
$$;
COMMENT ON FUNCTION @extschema@.shard_split(bigint[], bigint) IS
  'the part of each record of these lengths, split by a shard''s reference_split';

-- The bases held by the shard of partition shard: its parts' lengths.
CREATE FUNCTION @extschema@.shard_load(shard integer)
RETURNS bigint
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON shard;
  SELECT COALESCE(pg_catalog.sum(p.length), 0)::pg_catalog.int8 AS load FROM reference_parts() AS p;
$$;
COMMENT ON FUNCTION @extschema@.shard_load(integer) IS
  'the sum of the lengths of the parts held on the shard of a partition';

-- Stores records as part part of reference name on the shard of
-- partition shard; returns the part's length.
CREATE FUNCTION @extschema@.shard_add_part(shard integer, name text, part integer, records text[],
                                           seqs text[])
RETURNS bigint
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON shard;
  SELECT reference_add_part(name, part, records, seqs) AS length;
$$;
COMMENT ON FUNCTION @extschema@.shard_add_part(integer, text, integer, text[], text[]) IS
  'stores records as one part of a reference on the shard of a partition; returns its length';

-- Removes reference name from every shard: a row per shard, true where
-- it was held.
CREATE FUNCTION @extschema@.shard_drop(name text)
RETURNS SETOF boolean
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON ALL;
  TARGET reference_drop;
$$;
COMMENT ON FUNCTION @extschema@.shard_drop(text) IS
  'removes a reference from every shard; true on each shard that held it';

-- Removes the parts first, first + 1, ... of reference name from every
-- shard, with their records (the reference where no part is left): a
-- row per shard, the parts it removed.
CREATE FUNCTION @extschema@.shard_drop_parts(name text, first integer)
RETURNS SETOF integer
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON ALL;
  TARGET reference_drop_parts;
$$;
COMMENT ON FUNCTION @extschema@.shard_drop_parts(text, integer) IS
  'removes the parts of a reference from a number on from every shard; the parts each removed';

-- Serializes the calls that add or remove reference name through this
-- proxy, until the transaction ends: the shards commit each part as it
-- is stored, so a second add of the name waits and then finds it held.
CREATE FUNCTION @extschema@.lock_reference(name text)
RETURNS void
LANGUAGE sql VOLATILE STRICT
AS $$
  SELECT pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtext('seqmora_proxy.reference'),
                                          pg_catalog.hashtext(name))
$$;
COMMENT ON FUNCTION @extschema@.lock_reference(text) IS
  'waits for and holds, until the transaction ends, the proxy''s lock on a reference name';

-- Removes reference name, its parts and their chunks from every shard;
-- false when no shard held it.
CREATE FUNCTION @extschema@.reference_drop(name text)
RETURNS boolean
LANGUAGE sql VOLATILE STRICT
AS $$
  SELECT @extschema@.lock_reference(name);
  SELECT COALESCE(pg_catalog.bool_or(d.dropped), false) FROM @extschema@.shard_drop(name) AS d(dropped);
$$;
COMMENT ON FUNCTION @extschema@.reference_drop(text) IS
  'removes a reference and its parts from every shard; false when no shard held it';

-- The parts that records with sequences seqs make: each part's number
-- (from 0, by the shards' rule under part_limit()), its records lo .. hi
-- and its bases. Records the rule cannot split (none, or names and
-- sequences of different counts) are one part, which the shard that
-- stores it refuses as one server would.
CREATE FUNCTION @extschema@.plan_parts(records text[], seqs text[])
RETURNS TABLE (part integer, lo integer, hi integer, bases bigint)
LANGUAGE plpgsql VOLATILE STRICT
AS $$
BEGIN
  IF pg_catalog.cardinality(records) OPERATOR(pg_catalog.<>) pg_catalog.cardinality(seqs)
     OR pg_catalog.cardinality(seqs) OPERATOR(pg_catalog.=) 0 THEN
    RETURN QUERY SELECT 0, 1, GREATEST(pg_catalog.cardinality(records), pg_catalog.cardinality(seqs)),
                        0::pg_catalog.int8;
    RETURN;
  END IF;
  RETURN QUERY
  WITH rec AS (SELECT s.i::pg_catalog.int4 AS i, pg_catalog.octet_length(s.seq)::pg_catalog.int8 AS bases
                  FROM pg_catalog.unnest(seqs) WITH ORDINALITY AS s(seq, i))
  SELECT p.part, pg_catalog.min(r.i), pg_catalog.max(r.i),
         (pg_catalog.sum(r.bases) OPERATOR(pg_catalog.+) pg_catalog.count(*) OPERATOR(pg_catalog.-) 1)::pg_catalog.int8
  FROM pg_catalog.unnest(@extschema@.shard_split(ARRAY(SELECT r.bases FROM rec AS r ORDER BY r.i),
                                                 @extschema@.part_limit()))
       WITH ORDINALITY AS p(part, i)
       JOIN rec AS r ON r.i OPERATOR(pg_catalog.=) p.i
  GROUP BY p.part;
END $$;
COMMENT ON FUNCTION @extschema@.plan_parts(text[], text[]) IS
  'the parts records make under the shards'' rule: part number, first and last record, bases';

-- Stores records with sequences seqs as parts first, first + 1, ... of
-- reference name, as plan_parts makes them: each, largest first, on the
-- shard that then holds the fewest bases. When storing fails, the parts
-- it stored are removed again (with the reference, when the call
-- created it), and the error is raised again.
-- Returns the bases of the parts stored and their number.
CREATE FUNCTION @extschema@.place_parts(name text, first integer, records text[], seqs text[],
                                        OUT bases bigint, OUT parts integer)
LANGUAGE plpgsql VOLATILE STRICT
AS $$
DECLARE
  shards pg_catalog.int4[] := ARRAY(SELECT @extschema@.cluster_shards());
  loads pg_catalog.int8[];
  planned record;
  target pg_catalog.int4;
  stored pg_catalog.int8;
  storing pg_catalog.bool := false;
BEGIN
  IF pg_catalog.cardinality(shards) OPERATOR(pg_catalog.=) 0 THEN
    RAISE EXCEPTION USING ERRCODE = 'undefined_object',
      MESSAGE = pg_catalog.format('PL/Proxy cluster "%s" has no partitions', @extschema@.cluster_name()),
      HINT = 'The cluster is a foreign server of the plproxy wrapper with options p0, p1, ...';
  END IF;
  loads := ARRAY(SELECT @extschema@.shard_load(s.k) FROM pg_catalog.unnest(shards) WITH ORDINALITY AS s(k, i)
                 ORDER BY s.i);
  bases := 0;
  parts := 0;
  BEGIN
    FOR planned IN
      SELECT * FROM @extschema@.plan_parts(records, seqs) AS p ORDER BY p.bases DESC, p.part
    LOOP
      target := (SELECT l.i FROM pg_catalog.unnest(loads) WITH ORDINALITY AS l(load, i)
                 ORDER BY l.load, l.i LIMIT 1);
      storing := true;
      stored := @extschema@.shard_add_part(shards[target], name, first OPERATOR(pg_catalog.+) planned.part,
                                           records[planned.lo:planned.hi], seqs[planned.lo:planned.hi]);
      loads[target] := loads[target] OPERATOR(pg_catalog.+) stored;
      bases := bases OPERATOR(pg_catalog.+) stored;
      parts := parts OPERATOR(pg_catalog.+) 1;
    END LOOP;
  EXCEPTION WHEN OTHERS THEN
    IF storing THEN
      PERFORM @extschema@.shard_drop_parts(name, first);
    END IF;
    RAISE;
  END;
END $$;
COMMENT ON FUNCTION @extschema@.place_parts(text, integer, text[], text[]) IS
  'stores records as further parts of a reference, each on the shard holding the fewest bases; returns their bases and number';

-- The parts that the shards hold of reference name: their number and
-- their bases.
CREATE FUNCTION @extschema@.held_parts(name text, OUT parts integer, OUT bases bigint)
LANGUAGE sql VOLATILE STRICT
AS $$
  SELECT pg_catalog.count(*)::pg_catalog.int4, COALESCE(pg_catalog.sum(p.length), 0)::pg_catalog.int8
  FROM @extschema@.reference_parts() AS p
  WHERE p.reference OPERATOR(pg_catalog.=) name
$$;
COMMENT ON FUNCTION @extschema@.held_parts(text) IS
  'the number of parts the shards hold of a reference, and their bases';

-- Stores reference name of records with sequences seqs in parts over
-- the shards, each on the shard holding the fewest bases (a reference
-- that makes one part is stored on one shard as one server stores it);
-- returns its length, records and separators counted. 23505 when a
-- shard holds the name; a failed add leaves nothing stored.
CREATE OR REPLACE FUNCTION @extschema@.reference_add(name text, records text[], seqs text[])
RETURNS integer
LANGUAGE plpgsql VOLATILE STRICT
AS $$
DECLARE
  placed record;
BEGIN
  PERFORM @extschema@.lock_reference(name);
  IF (SELECT h.parts FROM @extschema@.held_parts(name) AS h) OPERATOR(pg_catalog.>) 0 THEN
    RAISE EXCEPTION USING ERRCODE = 'unique_violation',
      MESSAGE = pg_catalog.format('reference "%s" already exists', name),
      DETAIL = pg_catalog.format('A shard of cluster "%s" holds it.', @extschema@.cluster_name()),
      HINT = 'reference_append adds records to it, reference_drop removes it.';
  END IF;
  placed := @extschema@.place_parts(name, 0, records, seqs);
  RETURN (placed.bases OPERATOR(pg_catalog.+) placed.parts OPERATOR(pg_catalog.-) 1)::pg_catalog.int4;
END $$;
COMMENT ON FUNCTION @extschema@.reference_add(text, text[], text[]) IS
  'stores a reference of several records in parts, each on the shard holding the fewest bases; returns its length';

-- Stores reference name of one record, seq, as reference_add of records does.
CREATE OR REPLACE FUNCTION @extschema@.reference_add(name text, seq text)
RETURNS integer
LANGUAGE sql VOLATILE STRICT
AS $$ SELECT @extschema@.reference_add(name, ARRAY[name], ARRAY[seq]) $$;
COMMENT ON FUNCTION @extschema@.reference_add(text, text) IS
  'stores a reference of one record on the shard holding the fewest bases; returns its length';

-- Adds records with sequences seqs to reference name (creating it when
-- no shard holds it) as further parts after those held, placed as
-- reference_add places them; returns the reference's new length.
-- For genomes larger than the 1 GB that one call's argument may hold.
CREATE FUNCTION @extschema@.reference_append(name text, records text[], seqs text[])
RETURNS bigint
LANGUAGE plpgsql VOLATILE STRICT
AS $$
DECLARE
  held record;
  placed record;
BEGIN
  PERFORM @extschema@.lock_reference(name);
  held := @extschema@.held_parts(name);
  placed := @extschema@.place_parts(name, held.parts, records, seqs);
  RETURN held.bases OPERATOR(pg_catalog.+) placed.bases
         OPERATOR(pg_catalog.+) held.parts OPERATOR(pg_catalog.+) placed.parts OPERATOR(pg_catalog.-) 1;
END $$;
COMMENT ON FUNCTION @extschema@.reference_append(text, text[], text[]) IS
  'adds records to a reference as further parts over the shards; returns its new length';

------------------------------------------------------------------------
-- Searches exact over references in parts on several shards
------------------------------------------------------------------------

-- The shards' rows of reference_part_matches, in each shard's order.
CREATE FUNCTION @extschema@.shard_part_matches(name text, query text, kind text, strands text,
                                               minlength integer, acgtonly boolean)
RETURNS TABLE (part integer, record text, strand text, length integer, refpos integer, querypos integer)
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON ALL;
  TARGET reference_part_matches;
$$;
COMMENT ON FUNCTION @extschema@.shard_part_matches(text, text, text, text, integer, boolean) IS
  'the rows of reference_part_matches on every shard';

-- The shards' rows of reference_part_search, in each shard's order.
CREATE FUNCTION @extschema@.shard_part_search(queries text[], kind text, strands text, minlength integer,
                                              acgtonly boolean)
RETURNS TABLE (query integer, reference text, part integer, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON ALL;
  TARGET reference_part_search;
$$;
COMMENT ON FUNCTION @extschema@.shard_part_search(text[], text, text, integer, boolean) IS
  'the rows of reference_part_search on every shard';

-- The indexes of the rows given (in arrays, one element per row) whose
-- string some shard finds in another part of the row's reference.
CREATE FUNCTION @extschema@.shard_elsewhere(queries text[], query integer[], reference text[], part integer[],
                                            strand text[], querypos integer[], length integer[])
RETURNS SETOF integer
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON ALL;
  TARGET reference_elsewhere;
$$;
COMMENT ON FUNCTION @extschema@.shard_elsewhere(text[], integer[], text[], integer[], text[], integer[], integer[]) IS
  'indexes of the rows whose string a shard holds in another part of the row''s reference';

-- The number of matches in each reference held, per shard.
CREATE FUNCTION @extschema@.shard_count(query text, kind text, strands text, minlength integer,
                                        acgtonly boolean)
RETURNS TABLE (reference text, hits bigint)
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON ALL;
  TARGET reference_count;
$$;
COMMENT ON FUNCTION @extschema@.shard_count(text, text, text, integer, boolean) IS
  'the rows of reference_count on every shard';

-- The matches of queries in every reference (in reference name alone,
-- as query 1, when name is given), exact however the parts lie: each
-- shard's rows are those of its own parts (a MUM kind's exact over
-- them), and a MUM kind's row counts when its string occurs in no part
-- of its reference on another shard, which one round of
-- reference_elsewhere on every shard tells for all rows at once. Rows by
-- reference and part, then in each shard's order.
CREATE FUNCTION @extschema@.cluster_matches(name text, queries text[], kind text, strands text,
                                            minlength integer, acgtonly boolean)
RETURNS TABLE (query integer, reference text, part integer, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE plpgsql VOLATILE
AS $$
DECLARE
  qs pg_catalog.int4[];
  refs pg_catalog.text[];
  ps pg_catalog.int4[];
  recs pg_catalog.text[];
  strs pg_catalog.text[];
  lens pg_catalog.int4[];
  rps pg_catalog.int4[];
  qps pg_catalog.int4[];
  elsewhere pg_catalog.int4[] := '{}';
BEGIN
  IF name IS NULL THEN
    SELECT pg_catalog.array_agg(m.query ORDER BY m.k), pg_catalog.array_agg(m.reference ORDER BY m.k),
           pg_catalog.array_agg(m.part ORDER BY m.k), pg_catalog.array_agg(m.record ORDER BY m.k),
           pg_catalog.array_agg(m.strand ORDER BY m.k), pg_catalog.array_agg(m.length ORDER BY m.k),
           pg_catalog.array_agg(m.refpos ORDER BY m.k), pg_catalog.array_agg(m.querypos ORDER BY m.k)
    INTO qs, refs, ps, recs, strs, lens, rps, qps
    FROM @extschema@.shard_part_search(queries, kind, strands, minlength, acgtonly)
         WITH ORDINALITY AS m(query, reference, part, record, strand, length, refpos, querypos, k);
  ELSE
    SELECT pg_catalog.array_agg(1 ORDER BY m.k), pg_catalog.array_agg(name ORDER BY m.k),
           pg_catalog.array_agg(m.part ORDER BY m.k), pg_catalog.array_agg(m.record ORDER BY m.k),
           pg_catalog.array_agg(m.strand ORDER BY m.k), pg_catalog.array_agg(m.length ORDER BY m.k),
           pg_catalog.array_agg(m.refpos ORDER BY m.k), pg_catalog.array_agg(m.querypos ORDER BY m.k)
    INTO qs, refs, ps, recs, strs, lens, rps, qps
    FROM @extschema@.shard_part_matches(name, queries[1], kind, strands, minlength, acgtonly)
         WITH ORDINALITY AS m(part, record, strand, length, refpos, querypos, k);
  END IF;
  IF kind OPERATOR(pg_catalog.<>) 'maxmatch' THEN
    elsewhere := ARRAY(SELECT @extschema@.shard_elsewhere(queries, qs, refs, ps, strs, qps, lens));
  END IF;
  RETURN QUERY
  SELECT r.query, r.reference, r.part, r.record, r.strand, r.length, r.refpos, r.querypos
  FROM ROWS FROM (pg_catalog.unnest(qs), pg_catalog.unnest(refs), pg_catalog.unnest(ps), pg_catalog.unnest(recs),
                  pg_catalog.unnest(strs), pg_catalog.unnest(lens), pg_catalog.unnest(rps), pg_catalog.unnest(qps))
       WITH ORDINALITY AS r(query, reference, part, record, strand, length, refpos, querypos, k)
  WHERE NOT EXISTS (SELECT FROM pg_catalog.unnest(elsewhere) AS f(k) WHERE f.k OPERATOR(pg_catalog.=) r.k)
  ORDER BY r.reference, r.part, r.k;
END $$;
COMMENT ON FUNCTION @extschema@.cluster_matches(text, text[], text, text, integer, boolean) IS
  'matches of queries in every reference (or one), exact over parts on several shards, tagged with reference and part';

-- The matches of query in reference name, one-value, chunked or in
-- parts on several shards: the rows one server holding it gives, by
-- part, then in the order of its shard. 42704 when no shard holds it.
CREATE FUNCTION @extschema@.reference_matches(name text, query text, kind text DEFAULT 'maxmatch',
                                              strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                              acgtonly boolean DEFAULT true)
RETURNS TABLE (reference text, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE plpgsql VOLATILE STRICT
AS $$
BEGIN
  RETURN QUERY
  SELECT name, m.record, m.strand, m.length, m.refpos, m.querypos
  FROM @extschema@.cluster_matches(name, ARRAY[query], kind, strands, minlength, acgtonly) AS m;
  IF NOT FOUND AND (SELECT h.parts FROM @extschema@.held_parts(name) AS h) OPERATOR(pg_catalog.=) 0 THEN
    RAISE EXCEPTION USING ERRCODE = 'undefined_object',
      MESSAGE = pg_catalog.format('reference "%s" does not exist', name),
      HINT = 'reference_list() lists the references held.';
  END IF;
END $$;
COMMENT ON FUNCTION @extschema@.reference_matches(text, text, text, text, integer, boolean) IS
  'matches of a query in one reference over the shards, tagged with reference, record and strand';

-- The matches of each of several queries in every reference over the
-- shards, exact for references in parts on several shards.
CREATE OR REPLACE FUNCTION @extschema@.reference_search(queries text[], kind text DEFAULT 'maxmatch',
                                                        strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                                        acgtonly boolean DEFAULT true)
RETURNS TABLE (query integer, reference text, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE sql VOLATILE STRICT
AS $$
  SELECT m.query, m.reference, m.record, m.strand, m.length, m.refpos, m.querypos
  FROM @extschema@.cluster_matches(NULL, queries, kind, strands, minlength, acgtonly) AS m
$$;

-- The matches of a query in every reference over the shards.
CREATE OR REPLACE FUNCTION @extschema@.reference_search(query text, kind text DEFAULT 'maxmatch',
                                                        strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                                        acgtonly boolean DEFAULT true)
RETURNS TABLE (reference text, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE sql VOLATILE STRICT
AS $$
  SELECT m.reference, m.record, m.strand, m.length, m.refpos, m.querypos
  FROM @extschema@.cluster_matches(NULL, ARRAY[query], kind, strands, minlength, acgtonly) AS m
$$;

-- The number of matches of a query in each reference over the shards,
-- zero included: the shards' counts summed for maximal matches (a
-- reference in parts on several shards has a count on each); the exact
-- rows counted for MUM kinds.
CREATE OR REPLACE FUNCTION @extschema@.reference_count(query text, kind text DEFAULT 'maxmatch',
                                                       strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                                       acgtonly boolean DEFAULT true)
RETURNS TABLE (reference text, hits bigint)
LANGUAGE plpgsql VOLATILE STRICT
AS $$
BEGIN
  IF kind OPERATOR(pg_catalog.=) 'maxmatch' THEN
    RETURN QUERY
    SELECT c.reference, pg_catalog.sum(c.hits)::pg_catalog.int8
    FROM @extschema@.shard_count(query, kind, strands, minlength, acgtonly) AS c
    GROUP BY c.reference
    ORDER BY c.reference;
  ELSE
    RETURN QUERY
    SELECT l.name, pg_catalog.count(m.reference)
    FROM @extschema@.reference_list() AS l
         LEFT JOIN @extschema@.cluster_matches(NULL, ARRAY[query], kind, strands, minlength, acgtonly) AS m
         ON m.reference OPERATOR(pg_catalog.=) l.name
    GROUP BY l.name
    ORDER BY l.name;
  END IF;
END $$;

-- The references over the shards: name, length (its parts' lengths and
-- the separators between them; NULL above the range of integer, as on
-- a shard) and number of records.
CREATE OR REPLACE FUNCTION @extschema@.reference_list()
RETURNS TABLE (name text, length integer, records integer)
LANGUAGE sql VOLATILE STRICT
AS $$
  SELECT p.reference,
         CAST(NULLIF(LEAST(pg_catalog.sum(p.length) OPERATOR(pg_catalog.+) pg_catalog.count(*)
                             OPERATOR(pg_catalog.-) 1, 2147483648), 2147483648) AS pg_catalog.int4),
         pg_catalog.sum(p.records)::pg_catalog.int4
  FROM @extschema@.reference_parts() AS p
  GROUP BY p.reference
  ORDER BY p.reference
$$;
