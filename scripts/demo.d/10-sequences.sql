--
-- ==== Sequences: reverse and reverse complement ====
--
-- The lambda phage genome (48,502 bases) in a temporary table.
CREATE TEMP TABLE genome AS SELECT 'lambda phage'::text AS name, :'lambda'::text AS seq;
SELECT name, octet_length(seq) AS bases, left(seq, 40) || '...' AS starts_with FROM genome;

-- A 60-base piece, its reverse complement (the other strand, read 5' to 3')
-- and its plain reverse (second argument false).
\x on
SELECT substr(seq, 1001, 60) AS piece,
       revcomp(substr(seq, 1001, 60)) AS reverse_complement,
       revcomp(substr(seq, 1001, 60), false) AS reverse
FROM genome;
\x off

-- IUPAC ambiguity codes complement to their partners, upper case to upper
-- case; anything else (u, a dash) becomes n.
SELECT revcomp('acgtrykmswbdhvn') AS iupac, revcomp('ACGTn') AS upper_case,
       revcomp('ACGU-') AS other_letters;

-- The reverse complement of the reverse complement is the genome again.
SELECT revcomp(revcomp(seq)) = seq AS round_trip FROM genome;

-- Which strand does each read come from? Look up a 20-base seed of the
-- read and of its reverse complement in the genome.
CREATE TEMP TABLE reads AS
  SELECT row_number() OVER () AS id, r AS seq
  FROM string_to_table(:'reads', E'\n') AS r;
SELECT count(*) AS reads,
       count(*) FILTER (WHERE strpos(g.seq, substr(r.seq, 11, 20)) > 0) AS plus_strand,
       count(*) FILTER (WHERE strpos(g.seq, substr(revcomp(r.seq), 11, 20)) > 0) AS minus_strand
FROM reads AS r, genome AS g;
DROP TABLE reads, genome;
