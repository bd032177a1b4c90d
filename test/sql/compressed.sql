-- The file readers given bytea: gzip streams (one member or several, as
-- bgzip writes them) are inflated as they are read, other bytes are read
-- as text; the rows are those of the text reader. Corrupt, truncated and
-- trailing-garbage streams are refused with 22P02 naming the offset.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/outcome_detail.psql

-- The rows of reader over data (text or bytea), as text.
CREATE FUNCTION pg_temp.rowsof(reader text, data anyelement) RETURNS text[]
LANGUAGE plpgsql AS $$
DECLARE
  result text[];
BEGIN
  EXECUTE format('SELECT array_agg(r::text) FROM %I($1) AS r', reader) INTO result USING data;
  RETURN result;
END $$;

-- One file per reader.
CREATE TEMP TABLE inputs(reader text, body text);
INSERT INTO inputs VALUES
  ('fasta_records', E'>r1 first\r\nACGT\r\nac\n\n>r2\nGG\n'),
  ('fastq_records', E'@q1 lane 1\nACGT\n+\nIIII\n@q2\nGT\n+\n+#\n'),
  ('gff3_features', E'##gff-version 3\nctg%201\tsrc\tCDS\t10\t300\t.\t-\t0\tID=c1;Note=a,b\n##FASTA\n>ctg\nAC\n'),
  ('gff3_sequences', E'##gff-version 3\nc\ts\tCDS\t1\t2\t.\t+\t0\tID=x\n##FASTA\n>c one\nACGT\nTT\n'),
  ('genbank_records', E'LOCUS       A 4 bp\nACCESSION   X1\nDEFINITION  short\n            wrapped\nORIGIN\n        1 acgt\n//\n'),
  ('genbank_features', E'LOCUS       A\nFEATURES             Location/Qualifiers\n     CDS             complement(join(1..2,\n                     5..8))\n                     /gene="x"\n//\n'),
  ('bed_records', E'track name=t\nchr1\t0\t10\tf1\t5\t+\nchr2\t4\t4\n');

-- Each reader through gzip, and through plain bytes, gives the rows of
-- its text form.
-- (A shell argument cannot hold a line break: the bodies go to gzip in base64.)
SELECT translate(encode(convert_to(body, 'UTF8'), 'base64'), E'\n', '') AS fasta FROM inputs WHERE reader = 'fasta_records' \gset
SELECT translate(encode(convert_to(body, 'UTF8'), 'base64'), E'\n', '') AS fastq FROM inputs WHERE reader = 'fastq_records' \gset
SELECT translate(encode(convert_to(body, 'UTF8'), 'base64'), E'\n', '') AS gff FROM inputs WHERE reader = 'gff3_features' \gset
SELECT translate(encode(convert_to(body, 'UTF8'), 'base64'), E'\n', '') AS gffseq FROM inputs WHERE reader = 'gff3_sequences' \gset
SELECT translate(encode(convert_to(body, 'UTF8'), 'base64'), E'\n', '') AS gb FROM inputs WHERE reader = 'genbank_records' \gset
SELECT translate(encode(convert_to(body, 'UTF8'), 'base64'), E'\n', '') AS gbf FROM inputs WHERE reader = 'genbank_features' \gset
SELECT translate(encode(convert_to(body, 'UTF8'), 'base64'), E'\n', '') AS bed FROM inputs WHERE reader = 'bed_records' \gset
\set fasta_gz `printf '%s' :'fasta' | base64 -d | gzip -c | base64 -w0`
\set fastq_gz `printf '%s' :'fastq' | base64 -d | gzip -c | base64 -w0`
\set gff_gz `printf '%s' :'gff' | base64 -d | gzip -c | base64 -w0`
\set gffseq_gz `printf '%s' :'gffseq' | base64 -d | gzip -c | base64 -w0`
\set gb_gz `printf '%s' :'gb' | base64 -d | gzip -c | base64 -w0`
\set gbf_gz `printf '%s' :'gbf' | base64 -d | gzip -c | base64 -w0`
\set bed_gz `printf '%s' :'bed' | base64 -d | gzip -c | base64 -w0`
CREATE TEMP TABLE gzipped(reader text, data bytea);
INSERT INTO gzipped VALUES
  ('fasta_records', decode(:'fasta_gz', 'base64')),
  ('fastq_records', decode(:'fastq_gz', 'base64')),
  ('gff3_features', decode(:'gff_gz', 'base64')),
  ('gff3_sequences', decode(:'gffseq_gz', 'base64')),
  ('genbank_records', decode(:'gb_gz', 'base64')),
  ('genbank_features', decode(:'gbf_gz', 'base64')),
  ('bed_records', decode(:'bed_gz', 'base64'));
SELECT i.reader, cardinality(pg_temp.rowsof(i.reader, i.body)) AS rows,
       pg_temp.rowsof(i.reader, g.data) = pg_temp.rowsof(i.reader, i.body) AS gzip_same,
       pg_temp.rowsof(i.reader, convert_to(i.body, 'UTF8')) = pg_temp.rowsof(i.reader, i.body) AS bytes_same
FROM inputs AS i JOIN gzipped AS g USING (reader) ORDER BY i.reader;
SELECT * FROM fasta_records(decode(:'fasta_gz', 'base64'));

-- Several members, as zcat reads them: a line split across two members,
-- an empty member, and BGZF's end member (an empty member with an extra
-- field), which yields nothing.
\set members `(printf '>a x\nAC' | gzip -c; printf '' | gzip -c; printf 'GT\n>b\nTT\n' | gzip -c) | base64 -w0`
SELECT * FROM fasta_records(decode(:'members', 'base64')
  || '\x1f8b08040000000000ff0600424302001b0003000000000000000000'::bytea);
SELECT count(*) FROM fasta_records('\x1f8b08040000000000ff0600424302001b0003000000000000000000'::bytea);

-- More than one window of inflated text (and more than one member, split
-- inside a line), with a line longer than a window: the rows of the
-- text form.
\set bigcmd 'seq 1 30000 | awk ''{ printf ">r%d d%d\\n%s\\n", $1, $1, substr("ACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGT", 1, 1 + $1 % 97); if ($1 == 15000) { printf ">long\\n"; for (k = 0; k < 70000; k++) printf "acgtacgtac"; printf "\\n" } }'''
\set bigtext `:bigcmd`
\set big `f=$(mktemp); :bigcmd > $f; (head -c 1000001 $f | gzip -c; tail -c +1000002 $f | gzip -1 -c) | base64 -w0; rm -f $f`
SELECT length(:'bigtext') > 2 * 256 * 1024 AS several_windows,
       (SELECT count(*) FROM fasta_records(decode(:'big', 'base64'))) AS records,
       (SELECT max(length(seq)) FROM fasta_records(decode(:'big', 'base64'))) AS longest,
       (SELECT md5(string_agg(r::text, '|' ORDER BY ordinal)) FROM fasta_records(decode(:'big', 'base64')) AS r)
       = (SELECT md5(string_agg(r::text, '|' ORDER BY ordinal)) FROM fasta_records(:'bigtext') AS r) AS same;

-- Broken streams and bad text: the offset in the compressed bytes, or
-- the line (counted across members).
\set bad `(printf '>a\nAC\n' | gzip -c; printf '>b\nA1\n' | gzip -c) | base64 -w0`
\set latin `printf '>a \351\nAC\n' | gzip -c | base64 -w0`
SELECT input, pg_temp.outcome_detail(format('SELECT * FROM fasta_records(%L::bytea)', data))
FROM (VALUES
  ('truncated', substr(decode(:'fasta_gz', 'base64'), 1, 20)),
  ('truncated in the trailer', substr(decode(:'fasta_gz', 'base64'), 1, length(decode(:'fasta_gz', 'base64')) - 3)),
  ('magic bytes only', '\x1f8b'::bytea),
  ('corrupt', overlay(decode(:'fasta_gz', 'base64') placing '\xffffffff'::bytea from 12)),
  ('corrupt checksum', overlay(decode(:'fasta_gz', 'base64') placing '\x00000000'::bytea
                               from length(decode(:'fasta_gz', 'base64')) - 7)),
  ('trailing garbage', decode(:'fasta_gz', 'base64') || '\x0a'::bytea),
  ('trailing zeros', decode(:'fasta_gz', 'base64') || '\x0000'::bytea),
  ('truncated second member', decode(:'fasta_gz', 'base64') || '\x1f8b08'::bytea),
  ('bad line in the second member', decode(:'bad', 'base64')),
  ('not UTF8', decode(:'latin', 'base64')),
  ('zero byte in plain bytes', '\x3e610a61000a'::bytea),
  ('plain bytes, bad line', convert_to(E'>a\nAC\n>b\n', 'UTF8'))
) AS c(input, data);
