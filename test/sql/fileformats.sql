-- FASTA, FASTQ, GFF3 and GenBank text to rows: well-formed inputs, and
-- malformed ones refused with 22P02 naming the line.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/outcome_detail.psql

-- FASTA: CRLF line ends, blank lines, descriptions, case folded or kept.
SELECT * FROM fasta_records(E'\n>r1  first record \r\nACGT\r\nac gn\r\n\r\n>r2\nGG\nGG');
SELECT * FROM fasta_records(E'>r1\nACgt\n>r2 x\n-N*\n', true);
SELECT count(*) FROM fasta_records('');

-- FASTQ: a wrapped record, a "+" line that repeats the name, quality
-- lines that start with @ or +.
SELECT * FROM fastq_records(E'@q1 lane 1\nACGT\nAC\n+\n@III\n+I\n@q2\r\nGT\r\n+q2\r\n+#\r\n');

-- Malformed input.
SELECT input, pg_temp.outcome_detail(input) FROM (VALUES
  ($$SELECT * FROM fasta_records(E'>\nACGT')$$),
  ($$SELECT * FROM fasta_records(E'> name\nACGT')$$),
  ($$SELECT * FROM fasta_records(E'>a\n>b\nACGT')$$),
  ($$SELECT * FROM fasta_records(E'>a\nACGT\n>b\n\n')$$),
  ($$SELECT * FROM fasta_records(E'ACGT\n>a\nACGT')$$),
  ($$SELECT * FROM fasta_records(E'>a\nAC1T')$$),
  ($$SELECT * FROM fasta_records(E'>a\nAC\x01T')$$),
  ($$SELECT * FROM fastq_records(E'@a\nACGT\n+\nII')$$),
  ($$SELECT * FROM fastq_records(E'@a\nACGT\nIIII')$$),
  ($$SELECT * FROM fastq_records(E'a\nACGT\n+\nIIII')$$),
  ($$SELECT * FROM fastq_records(E'@a\n+\n')$$),
  ($$SELECT * FROM fastq_records(E'@a\nAC\n+\nI I')$$)
) AS c(input);

-- GFF3: comments, directives, escapes in every column, several values,
-- '.' for score, phase and attributes; the ##FASTA section.
SELECT * FROM gff3_features(E'##gff-version 3\n# a comment\n\n'
  'ctg%201\tProdigal\tCDS\t10\t300\t.\t-\t0\tID=c1;Name=abc%3Bd;Note=a%2Cb,e;Parent=g1\r\n'
  'ctg%201\tsrc\tgene\t5\t300\t1.5e2\t+\t.\t.\n'
  'ctg2\tsrc\tregion\t1\t1\t-3\t?\t2\tflag=\n'
  '##FASTA\n>ctg%201\nACGT\n');
SELECT * FROM gff3_sequences(E'##gff-version 3\nc\ts\tCDS\t1\t2\t.\t+\t0\tID=x\n##FASTA\n>c one\nACGT\nTT\n>d\nGG\n');
SELECT count(*) FROM gff3_sequences(E'##gff-version 3\nc\ts\tCDS\t1\t2\t.\t+\t0\tID=x\n');
SELECT input, pg_temp.outcome_detail(input) FROM (VALUES
  ($$SELECT * FROM gff3_features(E'##gff-version 3\nc\ts\tCDS\t1\t2\t.\t+\t0')$$),
  ($$SELECT * FROM gff3_features(E'c\ts\tCDS\t20\t2\t.\t+\t0\tID=x')$$),
  ($$SELECT * FROM gff3_features(E'c\ts\tCDS\t0\t2\t.\t+\t0\tID=x')$$),
  ($$SELECT * FROM gff3_features(E'c\ts\tCDS\t1\t2\tx\t+\t0\tID=x')$$),
  ($$SELECT * FROM gff3_features(E'c\ts\tCDS\t1\t2\t.\tx\t0\tID=x')$$),
  ($$SELECT * FROM gff3_features(E'c\ts\tCDS\t1\t2\t.\t+\t3\tID=x')$$),
  ($$SELECT * FROM gff3_features(E'c\ts\tCDS\t1\t2\t.\t+\t0\tID')$$),
  ($$SELECT * FROM gff3_features(E'c\ts\tCDS\t1\t2\t.\t+\t0\tID=%4')$$),
  ($$SELECT * FROM gff3_sequences(E'##FASTA\n>c\n')$$)
) AS c(input);

-- GenBank: two records; locations with complement, join, order, partial
-- ends, a single base and a site between bases; qualifiers over several
-- lines, quoted quotes, repeated keys, a key without value; blank lines,
-- which carry nothing.
CREATE TEMP TABLE gb AS SELECT E'LOCUS       REC1     20 bp    DNA     linear   BCT 01-JAN-2000\n' ||
  E'DEFINITION  A test record,\n' ||
  E'            on two lines.\n' ||
  E'\n' ||
  E'ACCESSION   X00001 X00002\n' ||
  E'VERSION     X00001.1\n' ||
  E'FEATURES             Location/Qualifiers\n' ||
  E'     source          1..20\n' ||
  E'                     /note="K locus: KL1"\n' ||
  E'                     /note="K type: K1"\n' ||
  E'     gene            complement(<3..>9)\n' ||
  E'                     /gene="abc"\n' ||
  E'\n' ||
  E'     CDS             join(1..4,\n' ||
  E'                     8..12)\n' ||
  E'                     /gene="abc"\n' ||
  E'                     /product="a long name that runs\n' ||
  E'                     on"\n' ||
  E'                     /translation="MKV\n' ||
  E'                     LL"\n' ||
  E'                     /note="say ""hi"""\n' ||
  E'                     /pseudo\n' ||
  E'     CDS             complement(join(2..3,5..6))\n' ||
  E'     misc_feature    order(7,9^10)\n' ||
  E'ORIGIN\n' ||
  E'        1 acgtacgtac GTACGTACGT\n' ||
  E'//\n' ||
  E'LOCUS       REC2     4 bp\n' ||
  E'FEATURES             Location/Qualifiers\n' ||
  E'     CDS             join(complement(3..4),complement(1..2))\n' ||
  E'ORIGIN\n' ||
  E'        1 ggcc\n' ||
  E'//\n' ||
  E''::text AS data;
SELECT r.* FROM gb, genbank_records(data) AS r;
SELECT f.* FROM gb, genbank_features(data) AS f;
-- Header values next to their keyword; a location nested as deep as the
-- reader allows.
SELECT * FROM genbank_records(E'LOCUS x\nACCESSION X1\nVERSION X1.1\nDEFINITION short\n wrapped\nORIGIN\n        1 ac\n//\n');
SELECT span, strand, parts FROM genbank_features(E'LOCUS       A\nFEATURES             Location/Qualifiers\n     CDS             '
  || repeat('complement(', 100) || '2..5' || repeat(')', 100) || E'\n//\n');
SELECT input, pg_temp.outcome_detail(input) FROM (VALUES
  ($$SELECT * FROM genbank_records(E'LOCUS       A 4 bp\nORIGIN\n        1 acgt\n')$$),
  ($$SELECT * FROM genbank_records(E'ORIGIN\n        1 acgt\n//\n')$$),
  ($$SELECT * FROM genbank_records(E'LOCUS\n//\n')$$),
  ($$SELECT * FROM genbank_records(E'LOCUS       A 4 bp\nORIGIN\n        1 ac%t\n//\n')$$),
  ($$SELECT * FROM genbank_features(E'LOCUS       A\nFEATURES             Location/Qualifiers\n     CDS             join(1..4,6..9\n//\n')$$),
  ($$SELECT * FROM genbank_features(E'LOCUS       A\nFEATURES             Location/Qualifiers\n     CDS             9..4\n//\n')$$),
  ($$SELECT * FROM genbank_features(E'LOCUS       A\nFEATURES             Location/Qualifiers\n     CDS             J00194.1:100..202\n//\n')$$),
  ($$SELECT * FROM genbank_features(E'LOCUS       A\nFEATURES             Location/Qualifiers\n                     /gene="x"\n//\n')$$),
  ($$SELECT * FROM genbank_features(E'LOCUS       A\nFEATURES             Location/Qualifiers\n     CDS             ' || repeat('complement(', 200000) || '1..4' || repeat(')', 200000) || E'\n//\n')$$),
  ($$SELECT * FROM genbank_features(E'LOCUS       A\nFEATURES             Location/Qualifiers\n     CDS             ' || repeat('join(', 101) || '1..4' || repeat(')', 101) || E'\n//\n')$$),
  ($$SELECT * FROM genbank_features(E'LOCUS       A\nFEATURES             Location/Qualifiers\n     CDS             1..4\n          /gene="a"\n//\n')$$),
  ($$SELECT * FROM genbank_features(E'LOCUS       A\nFEATURES             Location/Qualifiers\n     CDS             1..4\n/gene="a"\n//\n')$$),
  ($$SELECT * FROM genbank_features(E'LOCUS       A\nFEATURES             Location/Qualifiers\n    CDS             1..4\n//\n')$$),
  ($$SELECT * FROM genbank_records(E'LOCUS       A\nORIGIN\nACGT\n//\n')$$)
) AS c(input);
