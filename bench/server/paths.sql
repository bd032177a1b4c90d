-- Per-query cost of each search path on short queries: 20,000 queries of
-- 30 bases (half of them pieces of the tree, so that they match) against
-- a 50,000-base tree, minimal length 20, forward strand, all symbols.
-- Paths run in turn within each of :runs rounds, so that all see the same
-- state of a noisy machine; printed as microseconds per query, the least
-- and the median of the rounds, "# paths.PATH.min = US" and ".median".
\set ON_ERROR_STOP 1
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
SET seqmora.search_threads = 1;

\o /dev/null
SELECT setseed(0.125);
CREATE TEMP TABLE pathref AS
SELECT string_agg(substr('acgt', 1 + floor(random() * 4)::int, 1), '') AS seq
FROM generate_series(1, 50000);
CREATE TEMP TABLE pathtree AS SELECT stree_build(seq) AS tree FROM pathref;
CREATE TEMP TABLE pathqueries AS
SELECT CASE WHEN i % 2 = 0 THEN substr(seq, 1 + floor(random() * 49970)::int, 30)
            ELSE (SELECT string_agg(substr('acgt', 1 + floor(random() * 4)::int, 1), '')
                  FROM generate_series(1, 30) WHERE i > 0) END AS query
FROM pathref, generate_series(1, 20000) AS i;
ANALYZE pathtree, pathqueries;
\o

CREATE TEMP TABLE paths (path text, statement text);
INSERT INTO paths VALUES
  ('maxmatch', 'SELECT count(m) FROM (SELECT maxmatch(tree, query, false, 20) AS m FROM pathtree, pathqueries) AS s'),
  ('maxmatch0', 'SELECT count(*) FROM pathtree, pathqueries, maxmatch0(tree, query, false, 20)'),
  ('maxmatchcount', 'SELECT sum(maxmatchcount(tree, query, false, 20, false)) FROM pathtree, pathqueries'),
  ('stree_matches', 'SELECT count(m) FROM (SELECT stree_matches(tree, query, ''maxmatch'', ''forward'', 20, false) AS m FROM pathtree, pathqueries) AS s');

CREATE FUNCTION pg_temp.pathtimes(runs int) RETURNS TABLE (path text, us float8)
LANGUAGE plpgsql AS $$
DECLARE
  p record;
  started timestamptz;
BEGIN
  FOR round IN 0 .. runs LOOP
    FOR p IN SELECT * FROM paths ORDER BY paths.path LOOP
      started := clock_timestamp();
      EXECUTE p.statement;
      -- Round 0 warms the caches and is not counted.
      CONTINUE WHEN round = 0;
      path := p.path;
      us := extract(epoch FROM clock_timestamp() - started) * 1e6 / 20000;
      RETURN NEXT;
    END LOOP;
  END LOOP;
END $$;

\pset format unaligned
\pset tuples_only on
SELECT format('# paths.%s.min = %s', path, round(min(us)::numeric, 3)) || E'\n' ||
       format('# paths.%s.median = %s', path,
              round((percentile_disc(0.5) WITHIN GROUP (ORDER BY us))::numeric, 3))
FROM pg_temp.pathtimes(:runs) GROUP BY path ORDER BY path;
