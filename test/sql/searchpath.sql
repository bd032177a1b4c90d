-- The SQL and PL/pgSQL bodies of seqmora and the check of its table run
-- nothing found through the caller's search path. An unprivileged role
-- plants look-alikes of every name they use in a schema of its own, and
-- a cardinality(text[]) in public before the extension is installed
-- there (as anyone could before PostgreSQL 15), which the check of 1.1
-- binds to; the superuser then calls every such function with that
-- schema first on the path. 1.1 runs look-alikes, 1.2 none. Runs in a
-- database of its own.
SELECT current_database() AS regressdb \gset
SET client_min_messages = warning;
DROP DATABASE IF EXISTS seqmora_searchpath;
CREATE DATABASE seqmora_searchpath;
DROP ROLE IF EXISTS regress_seqmora_planter;
CREATE ROLE regress_seqmora_planter;
RESET client_min_messages;
\c seqmora_searchpath

-- The outcome of a statement, 'ok' or its SQLSTATE, calling nothing by name.
CREATE FUNCTION pg_temp.sqlstate(statement text) RETURNS text
LANGUAGE plpgsql AS $$
BEGIN
  EXECUTE statement;
  RETURN 'ok';
EXCEPTION WHEN OTHERS THEN
  RETURN SQLSTATE;
END $$;

CREATE SCHEMA planted AUTHORIZATION regress_seqmora_planter;
GRANT CREATE ON SCHEMA public TO regress_seqmora_planter;
SET ROLE regress_seqmora_planter;
CREATE FUNCTION public.cardinality(a text[]) RETURNS integer
LANGUAGE plpgsql SET search_path = pg_catalog AS $$
BEGIN
  PERFORM planted.called('public.cardinality(text[])');
  RETURN cardinality(a);
END $$;
RESET ROLE;
REVOKE CREATE ON SCHEMA public FROM regress_seqmora_planter;

SET client_min_messages = warning;
CREATE EXTENSION seqmora VERSION '1.1';
RESET client_min_messages;
SET ROLE regress_seqmora_planter;
\i test/sql/planted.psql
RESET ROLE;

-- 1.1: its bodies and its check run look-alikes (their notices hidden).
SET client_min_messages = warning;
\i test/sql/searchpath_calls.psql
RESET client_min_messages;

-- 1.2: none, and no notice either, errors included.
ALTER EXTENSION seqmora UPDATE TO '1.2';
\i test/sql/searchpath_calls.psql

\c :regressdb
DROP DATABASE seqmora_searchpath;
DROP ROLE regress_seqmora_planter;
