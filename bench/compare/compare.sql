-- One comparison timed: psql variables ref and qry (FASTA files), paf
-- (the file written), threads (seqmora.search_threads), runs. The two
-- assemblies go into a table and the reference's tree is built and read
-- once (into the backend's tree cache) before the timing; each run is
-- the alignments written as PAF by the server's COPY ... TO the file.
-- Prints the least and the median milliseconds of the runs.
SET client_min_messages = warning;
SET max_parallel_workers_per_gather = 8;
SET seqmora.search_threads = :threads;
SET cmp.runs = :runs;
\set refdata `cat "$CMP_REF"`
\set qrydata `cat "$CMP_QRY"`
DROP TABLE IF EXISTS cmp_pair;
CREATE TABLE cmp_pair AS
  SELECT a.side, string_agg(f.seq, 'n' ORDER BY f.ordinal) AS joined,
         stree_spans_agg(f.seq ORDER BY f.ordinal) AS spans,
         array_agg(f.name ORDER BY f.ordinal) AS names,
         stree_build_agg(f.seq ORDER BY f.ordinal) FILTER (WHERE a.side = 'ref') AS tree
  FROM (VALUES ('ref', :'refdata'), ('query', :'qrydata')) AS a(side, data),
       fasta_records(a.data) AS f
  GROUP BY a.side;
\unset refdata
\unset qrydata
SELECT count(*) FROM cmp_pair AS r, stree_matches(r.tree, 'acgtacgtacgtacgtacgtacgt') AS m
WHERE r.side = 'ref' \g /dev/null
CREATE TEMP TABLE cmp_times (ms float8);
SET cmp.paf = :'paf';
DO $$
DECLARE
  t0 timestamptz;
BEGIN
  FOR pass IN 1 .. current_setting('cmp.runs')::integer LOOP
    t0 := clock_timestamp();
    EXECUTE format('COPY (SELECT p.* FROM cmp_pair AS r, cmp_pair AS q,
                      stree_paf(r.tree, r.spans, q.joined, q.spans, r.names, q.names) AS p
                    WHERE r.side = %L AND q.side = %L) TO %L', 'ref', 'query', current_setting('cmp.paf'));
    INSERT INTO cmp_times VALUES (extract(epoch FROM clock_timestamp() - t0) * 1000);
  END LOOP;
END $$;
SELECT round(min(ms)) || ' ' || round(percentile_cont(0.5) WITHIN GROUP (ORDER BY ms)) FROM cmp_times;
