-- A 4 Mbp tree and a 4 Mbp query of random bases: a search with eight
-- threads takes about a seventh of a second.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
SELECT pg_catalog.setseed(0.25);
CREATE TABLE exit_tree AS
  SELECT stree_build(pg_catalog.string_agg(pg_catalog.substr('acgt', 1 + pg_catalog.floor(pg_catalog.random() * 4)::int, 1), '')) AS tree
  FROM pg_catalog.generate_series(1, 4000000);
CREATE TABLE exit_query AS
  SELECT pg_catalog.string_agg(pg_catalog.substr('acgt', 1 + pg_catalog.floor(pg_catalog.random() * 4)::int, 1), '') AS seq
  FROM pg_catalog.generate_series(1, 4000000);
