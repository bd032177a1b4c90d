-- Server side of the server benchmark: median seconds of each statement
-- over :runs runs, as "# server.WORKLOAD.FUNCTION = SECONDS" lines.
\set ON_ERROR_STOP 1
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
SET max_parallel_workers_per_gather = 7;
SET seqmora.search_threads = :threads;

CREATE FUNCTION pg_temp.seconds(statement text, runs int) RETURNS float8
LANGUAGE plpgsql AS $$
DECLARE
  times float8[] := '{}';
  started timestamptz;
BEGIN
  FOR i IN 1 .. runs LOOP
    started := clock_timestamp();
    EXECUTE statement;
    times := times || extract(epoch FROM clock_timestamp() - started)::float8;
  END LOOP;
  RETURN (SELECT percentile_disc(0.5) WITHIN GROUP (ORDER BY t) FROM unnest(times) AS t);
END $$;

\set kleb1 `cat "$SEQMORA_DATA/kleb1.seq"`
\set kleb2 `cat "$SEQMORA_DATA/kleb2.seq"`
\set lambda `cat "$SEQMORA_DATA/lambda.seq"`
\set reads `cat "$SEQMORA_DATA/lambda_reads.txt"`
CREATE TEMP TABLE refs (workload text, seq text);
INSERT INTO refs VALUES ('genome', :'kleb1'), ('lambda', :'lambda');
CREATE TEMP TABLE queries (workload text, query text);
INSERT INTO queries SELECT 'genome', :'kleb2';
INSERT INTO queries SELECT 'lambda', r FROM string_to_table(:'reads', E'\n') AS r WHERE r <> '';
CREATE TEMP TABLE trees AS SELECT workload, stree_build(seq) AS tree FROM refs;
CREATE TEMP TABLE minlengths (workload text, minlength int);
INSERT INTO minlengths VALUES ('genome', 20), ('lambda', 15);
ANALYZE refs, queries, trees, minlengths;

CREATE TEMP TABLE statements AS
SELECT workload || '.build' AS name,
       format('SELECT stree_build(seq) IS NOT NULL FROM refs WHERE workload = %L', workload) AS statement
FROM refs
UNION ALL
SELECT format('%s.%s.%s', w.workload, CASE WHEN mum THEN 'mum' ELSE 'maxmatch' END, f.name),
       format(f.statement, w.workload, mum, m.minlength)
FROM (VALUES ('genome'), ('lambda')) AS w(workload)
JOIN minlengths AS m USING (workload),
     (VALUES (false), (true)) AS v(mum),
     (VALUES
       ('maxmatchcount', 'SELECT sum(maxmatchcount(tree, query, %2$L, %3$s, false)) FROM trees JOIN queries USING (workload) WHERE workload = %1$L'),
       ('maxmatch0', 'SELECT count(*) FROM trees JOIN queries USING (workload), maxmatch0(tree, query, %2$L, %3$s) WHERE workload = %1$L'),
       ('maxmatch', 'SELECT count(m) FROM (SELECT maxmatch(tree, query, %2$L, %3$s) AS m FROM trees JOIN queries USING (workload) WHERE workload = %1$L) AS s')
     ) AS f(name, statement);

\pset format unaligned
\pset tuples_only on
SELECT format('# server.%s = %s', name, round(pg_temp.seconds(statement, :runs)::numeric, 4))
FROM statements ORDER BY name;
SELECT format('# server.%s.bytesperbase = %s', t.workload,
              round(pg_column_size(tree)::numeric / octet_length(seq), 2))
FROM trees AS t JOIN refs USING (workload) ORDER BY 1;
