-- The tables the README's examples assume, from the suite's data: the
-- lambda phage genome and its reads, two Klebsiella assemblies, read
-- from the files that scripts/data.sh makes in $SEQMORA_DATA.
\set lambda `cat "$SEQMORA_DATA/lambda.seq"`
\set kleb1 `cat "$SEQMORA_DATA/kleb1.seq"`
\set kleb2 `cat "$SEQMORA_DATA/kleb2.seq"`
\set reads `head -n 200 "$SEQMORA_DATA/lambda_reads.txt"`
SET client_min_messages = warning;
CREATE EXTENSION seqmora;
CREATE TABLE genomes (name text PRIMARY KEY, seq text NOT NULL);
INSERT INTO genomes VALUES ('lambda', :'lambda');
CREATE TABLE assemblies (name text PRIMARY KEY, seq text NOT NULL);
INSERT INTO assemblies VALUES ('kleb1', :'kleb1'), ('kleb2', :'kleb2');
-- Reads with a name and a span on chromosome chr1 of the features examples.
CREATE TABLE reads (id integer PRIMARY KEY, name text, seq text NOT NULL,
                    chrom text, span int_interval);
INSERT INTO reads
  SELECT r.i, 'read' || r.i, r.seq, 'chr1',
         intpair_to_iint(1190000 + 100 * r.i::integer, 1190000 + 100 * r.i::integer + 99)
  FROM unnest(string_to_array(:'reads', E'\n')) WITH ORDINALITY AS r(seq, i)
  WHERE r.seq <> '';
ANALYZE genomes, assemblies, reads;
