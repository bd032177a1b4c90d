-- seqmora_proxy 1.1 to 1.2: cluster_name() names the functions and
-- operators it uses with their schema (nullif compared with whatever
-- = the caller's search path found first).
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
