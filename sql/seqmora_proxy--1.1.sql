-- seqmora_proxy: the reference functions of seqmora, run on the shards
-- of a PL/Proxy cluster. Each shard has seqmora installed; a function
-- here calls the shard function of the same name and arguments, found
-- through the search path of the shard connection, so seqmora may also
-- be installed in this database beside this schema.
\echo Use "CREATE EXTENSION seqmora_proxy" to load this file. \quit

-- The PL/Proxy cluster that the functions run on: the setting
-- seqmora_proxy.cluster, or seqmora when it is unset or empty.
CREATE FUNCTION @extschema@.cluster_name()
RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE
AS $$
  SELECT coalesce(nullif(pg_catalog.current_setting('seqmora_proxy.cluster', true), ''), 'seqmora')
$$;
COMMENT ON FUNCTION @extschema@.cluster_name() IS
  'the PL/Proxy cluster of the reference functions: setting seqmora_proxy.cluster, default seqmora';

-- Stores a reference of several records on the shard its name hashes to.
CREATE FUNCTION @extschema@.reference_add(name text, records text[], seqs text[])
RETURNS integer
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON pg_catalog.hashtext(name);
  TARGET reference_add;
$$;
COMMENT ON FUNCTION @extschema@.reference_add(text, text[], text[]) IS
  'stores a reference of several records on the shard its name hashes to; returns its length';

-- Stores a reference of one record on the shard its name hashes to.
CREATE FUNCTION @extschema@.reference_add(name text, seq text)
RETURNS integer
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON pg_catalog.hashtext(name);
  TARGET reference_add;
$$;
COMMENT ON FUNCTION @extschema@.reference_add(text, text) IS
  'stores a reference of one record on the shard its name hashes to; returns its length';

-- The matches of each of several queries in the references of every shard.
CREATE FUNCTION @extschema@.reference_search(queries text[], kind text DEFAULT 'maxmatch',
                                             strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                             acgtonly boolean DEFAULT true)
RETURNS TABLE (query integer, reference text, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON ALL;
  TARGET reference_search;
$$;
COMMENT ON FUNCTION @extschema@.reference_search(text[], text, text, integer, boolean) IS
  'matches of each of several queries in the references of every shard, tagged with query number, reference, record and strand';

-- The matches of a query in the references of every shard.
CREATE FUNCTION @extschema@.reference_search(query text, kind text DEFAULT 'maxmatch',
                                             strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                             acgtonly boolean DEFAULT true)
RETURNS TABLE (reference text, record text, strand text,
               length integer, refpos integer, querypos integer)
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON ALL;
  TARGET reference_search;
$$;
COMMENT ON FUNCTION @extschema@.reference_search(text, text, text, integer, boolean) IS
  'matches of a query in the references of every shard, tagged with reference, record and strand';

-- The number of matches of a query in each reference of every shard.
CREATE FUNCTION @extschema@.reference_count(query text, kind text DEFAULT 'maxmatch',
                                            strands text DEFAULT 'both', minlength integer DEFAULT 20,
                                            acgtonly boolean DEFAULT true)
RETURNS TABLE (reference text, hits bigint)
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON ALL;
  TARGET reference_count;
$$;
COMMENT ON FUNCTION @extschema@.reference_count(text, text, text, integer, boolean) IS
  'number of matches of a query in each reference of every shard';

-- The references of every shard: name, length and number of records.
CREATE FUNCTION @extschema@.reference_list()
RETURNS TABLE (name text, length integer, records integer)
LANGUAGE plproxy VOLATILE STRICT
AS $$
  CLUSTER @extschema@.cluster_name();
  RUN ON ALL;
  TARGET reference_list;
$$;
COMMENT ON FUNCTION @extschema@.reference_list() IS
  'the references of every shard: name, length and number of records';
