-- A 4 Mbp tree and a 4 Mbp query of random bases, which eight threads
-- search in about a seventh of a second; the same text as a reference
-- stored in chunks; a role without privileges.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
SELECT pg_catalog.setseed(0.25);
CREATE TABLE threads_tree AS
  SELECT stree_build(pg_catalog.string_agg(pg_catalog.substr('acgt', 1 + pg_catalog.floor(pg_catalog.random() * 4)::int, 1), '')) AS tree
  FROM pg_catalog.generate_series(1, 4000000);
CREATE TABLE threads_query AS
  SELECT pg_catalog.string_agg(pg_catalog.substr('acgt', 1 + pg_catalog.floor(pg_catalog.random() * 4)::int, 1), '') AS seq
  FROM pg_catalog.generate_series(1, 4000000);
CREATE ROLE threads_user;
GRANT SELECT ON threads_tree, threads_query TO threads_user;
SET seqmora.reference_value_limit = '16MB';
SET seqmora.reference_chunk_size = '16MB';
SELECT reference_add('threads_ref', tree::text) FROM threads_tree;
