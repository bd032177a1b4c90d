-- fasta_records over a gzip file sent as bytea (base64 in a psql
-- variable, decoded by the server) against its text, inflated by zcat
-- on the client and sent as text. Variables: gz, the .fa.gz file; name,
-- the label of the figures. Prints "# name.KIND = seconds" per run.
\set gzbytes `base64 -w0 :gz`
\set plain `zcat :gz`
SELECT clock_timestamp() AS t0 \gset
SELECT count(*) AS records, sum(length(seq)) AS bases FROM fasta_records(decode(:'gzbytes', 'base64')) \gset
SELECT '# ' || :'name' || '.gzip = ' || round(extract(epoch FROM clock_timestamp() - :'t0'::timestamptz)::numeric, 3) AS line \gset
\echo :line
\echo '#' :name.records = :records
\echo '#' :name.bases = :bases
SELECT clock_timestamp() AS t0 \gset
SELECT count(*) AS records FROM fasta_records(:'plain') \gset
SELECT '# ' || :'name' || '.text = ' || round(extract(epoch FROM clock_timestamp() - :'t0'::timestamptz)::numeric, 3) AS line \gset
\echo :line
