-- References held by the server, searched by name: the 64 contigs of
-- one Klebsiella assembly stored as one tree, and again in parts of at
-- most 1.5 MB (far below the default 256MB, only to show a reference of
-- several trees; their lengths leave out the separator between two
-- parts). A search of the parts gives the one tree's rows.
\set kleb1fa `cat "$SEQMORA_DATA/kleb1.fa"`
\set kleb2 `cat "$SEQMORA_DATA/kleb2.seq"`
CREATE TEMP TABLE contigs AS SELECT ordinal, name, seq FROM fasta_records(:'kleb1fa');
SELECT reference_add('demo_kleb1', array_agg(name ORDER BY ordinal), array_agg(seq ORDER BY ordinal))
FROM contigs;
SET seqmora.reference_part_limit = '1.5MB';
SELECT reference_add('demo_kleb1_parts', array_agg(name ORDER BY ordinal),
                     array_agg(seq ORDER BY ordinal))
FROM contigs;
RESET seqmora.reference_part_limit;
SELECT reference, count(*) AS parts, sum(records) AS records, sum(length) AS bases,
       pg_size_pretty(sum(treebytes)) AS trees
FROM reference_parts() WHERE reference LIKE 'demo\_kleb1%' GROUP BY reference ORDER BY reference;

-- MUMs of the first 500 kb of the other assembly, both strands, in each;
-- a MUM counts only where its string is unique in the whole reference,
-- so a part's MUM whose string another part holds is dropped.
CREATE TEMP TABLE demo_mums AS
SELECT r.name AS ref, m.record, m.strand, m.length, m.refpos, m.querypos
FROM (VALUES ('demo_kleb1'), ('demo_kleb1_parts')) AS r(name),
     reference_matches(r.name, substr(:'kleb2', 1, 500000), 'mum', 'both', 20) AS m;
SELECT ref, count(*) AS mums, sum(length) AS bases, max(length) AS longest
FROM demo_mums GROUP BY ref ORDER BY ref;
SELECT (SELECT count(*) FROM (SELECT record, strand, length, refpos, querypos FROM demo_mums
                              WHERE ref = 'demo_kleb1'
                              EXCEPT ALL
                              SELECT record, strand, length, refpos, querypos FROM demo_mums
                              WHERE ref = 'demo_kleb1_parts') AS d) AS only_one_tree,
       (SELECT count(*) FROM (SELECT record, strand, length, refpos, querypos FROM demo_mums
                              WHERE ref = 'demo_kleb1_parts'
                              EXCEPT ALL
                              SELECT record, strand, length, refpos, querypos FROM demo_mums
                              WHERE ref = 'demo_kleb1') AS d) AS only_parts;
SELECT reference_drop('demo_kleb1') AS dropped, reference_drop('demo_kleb1_parts') AS dropped_parts;
DROP TABLE demo_mums, contigs;
