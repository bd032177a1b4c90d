-- Features to GFF3 lines: escapes where GFF3 needs them, '.' for what a
-- feature lacks, refused arguments, and the round trip of GFF3 and
-- GenBank features through to_gff3 and back through gff3_features.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/outcome_detail.psql

-- The defaults, a seqid with characters GFF3 escapes there, attribute
-- separators inside values, several values, numbers and flags.
SELECT (to_gff3('chr1', NULL, 'gene', '(1,1)')).*;
SELECT (to_gff3('scaffold 7>#', 'my source', 'CDS', '(10,20)', 0.5, '-', 2,
                '{"ID": "a;b=c", "Parent": ["p1", "p,2"], "score": 3.25, "pseudo": true, "Note": "50% done"}')).*;
COPY (SELECT (to_gff3('c', 's', 'exon', '(5,9)', NULL, '+', NULL, '{"ID": "e1"}')).*) TO STDOUT;

SELECT input, pg_temp.outcome_detail(input) FROM (VALUES
  ($$SELECT to_gff3(NULL, 's', 'gene', '(1,2)')$$),
  ($$SELECT to_gff3('c', 's', NULL, '(1,2)')$$),
  ($$SELECT to_gff3('c', 's', 'gene', NULL)$$),
  ($$SELECT to_gff3('', 's', 'gene', '(1,2)')$$),
  ($$SELECT to_gff3('c', 's', 'gene', '(0,2)')$$),
  ($$SELECT to_gff3('c', 's', 'gene', '(6,5)')$$),
  ($$SELECT to_gff3('c', 's', 'gene', '(1,2)', 'NaN')$$),
  ($$SELECT to_gff3('c', 's', 'gene', '(1,2)', NULL, '*')$$),
  ($$SELECT to_gff3('c', 's', 'gene', '(1,2)', NULL, NULL, 3)$$),
  ($$SELECT to_gff3('c', 's', 'gene', '(1,2)', NULL, NULL, NULL, '["ID"]')$$),
  ($$SELECT to_gff3('c', 's', 'gene', '(1,2)', NULL, NULL, NULL, '{"ID": null}')$$),
  ($$SELECT to_gff3('c', 's', 'gene', '(1,2)', NULL, NULL, NULL, '{"ID": {"a": 1}}')$$),
  ($$SELECT to_gff3('c', 's', 'gene', '(1,2)', NULL, NULL, NULL, '{"ID": [["a"]]}')$$)
) AS c(input);

-- Round trip: features with escapes in every text column, missing
-- columns and several attribute values, written as COPY writes the
-- lines and read back: the same rows in the same order.
CREATE TEMP TABLE gff AS SELECT
  E'##gff-version 3\n' ||
  E'ctg%201\tsrc%09tab\tgene\t1\t100\t.\t+\t.\tID=g1;Name=a%3Bb%2Cc%3Dd%26e\n' ||
  E'ctg%201\t.\tmRNA\t1\t100\t7.5\t-\t.\tID=m1;Parent=g1,g2;Note=%25 and %0A\n' ||
  E'ctg2\t.\tCDS\t3\t50\t.\t?\t1\t.\n' ||
  E'ctg2\t.\tregion\t2147483647\t2147483647\t-0.25\t.\t0\tNote=done\n'::text AS data;
CREATE TEMP TABLE rewritten AS
SELECT string_agg(concat_ws(E'\t', l.seqid, l.source, l.type, l.start, l."end", l.score, l.strand,
                            l.phase, l.attributes), E'\n' ORDER BY f.ordinality) AS data
FROM gff, gff3_features(gff.data) WITH ORDINALITY AS f,
     LATERAL to_gff3(f.seqid, f.source, f.type, f.span, f.score, f.strand, f.phase, f.attributes) AS l;
SELECT data FROM rewritten;
SELECT (SELECT array_agg(f ORDER BY ordinality) FROM gff, gff3_features(gff.data) WITH ORDINALITY AS f)
       IS NOT DISTINCT FROM
       (SELECT array_agg(f ORDER BY ordinality) FROM rewritten, gff3_features(rewritten.data) WITH ORDINALITY AS f)
       AS same_rows;

-- GenBank features as GFF3, one line per part of a joined location,
-- read back: qualifiers become attributes (a flag reads "true"), the
-- parts keep the feature's strand.
SELECT f.*
FROM (SELECT string_agg(concat_ws(E'\t', l.seqid, l.source, l.type, l.start, l."end", l.score,
                                  l.strand, l.phase, l.attributes), E'\n' ORDER BY g.ordinal, p.k) AS data
      FROM genbank_features(E'LOCUS       A\nFEATURES             Location/Qualifiers\n' ||
                            E'     CDS             complement(join(1..2,5..8))\n' ||
                            E'                     /gene="x;y"\n                     /pseudo\n' ||
                            E'     gene            3..4\n//\n') AS g,
           pg_catalog.unnest(g.parts) WITH ORDINALITY AS p(part, k),
           LATERAL to_gff3(g.record, 'GenBank', g.type, p.part, NULL, g.strand, NULL, g.qualifiers) AS l) AS w,
     gff3_features(w.data) AS f;
