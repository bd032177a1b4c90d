--
-- ==== The workflow: capsule typing of Klebsiella assemblies in SQL ====
--
-- The K-locus reference database of kaptive (GenBank, 162 loci with
-- their genes) and four example assemblies (FASTA, gzip-compressed),
-- all from Debian. Files are read with psql's \set and a backtick
-- command, then parsed by the extension.
\set kloci `cat /usr/share/kaptive/reference_database/Klebsiella_k_locus_primary_reference.gbk`
CREATE TEMP TABLE kfeatures AS SELECT * FROM genbank_features(:'kloci');
CREATE TEMP TABLE loci AS
  SELECT r.ordinal, r.name AS record, substr(l.note, 10) AS locus, r.seq
  FROM genbank_records(:'kloci') AS r
  JOIN (SELECT record, jsonb_path_query_first(qualifiers, '$.note ? (@ starts with "K locus: ")') #>> '{}' AS note
        FROM kfeatures WHERE type = 'source') AS l ON l.record = r.name;
\unset kloci
SELECT count(*) AS loci, sum(octet_length(seq)) AS bases, min(locus) AS first, max(locus) AS last FROM loci;

-- The genes of the loci (CDS features), with a GiST index on their spans.
CREATE TEMP TABLE genes AS
  SELECT record, qualifiers ->> 'gene' AS gene, span, strand, iint_size(span) AS bases
  FROM kfeatures WHERE type = 'CDS';
CREATE INDEX ON genes USING gist (span);
ANALYZE genes;
SELECT l.locus, g.gene, g.span, g.strand FROM genes AS g JOIN loci AS l USING (record)
WHERE l.locus = 'KL2' ORDER BY iint_low(g.span) LIMIT 5;

-- One suffix tree of all loci (joined by n) and the map of where each
-- locus lies in it, in one statement.
SELECT clock_timestamp() AS started \gset
CREATE TEMP TABLE kref AS
  SELECT stree_build_agg(seq ORDER BY ordinal) AS tree, stree_spans_agg(seq ORDER BY ordinal) AS spans,
         array_agg(record ORDER BY ordinal) AS records
  FROM loci;
SELECT round(extract(epoch FROM clock_timestamp() - :'started')::numeric, 1) AS build_seconds,
       cardinality(spans) AS records, spans[1] AS first_span, pg_size_pretty(pg_column_size(tree)::bigint) AS stored
FROM kref;

-- The assemblies, one row per contig.
\set exact `zcat /usr/share/doc/kaptive/examples/exact_match.fasta.gz`
\set inexact `zcat /usr/share/doc/kaptive/examples/inexact_match.fasta.gz`
\set fragmented `zcat /usr/share/doc/kaptive/examples/fragmented_assembly.fasta.gz`
\set poor `zcat /usr/share/doc/kaptive/examples/very_poor_match.fasta.gz`
CREATE TEMP TABLE contigs AS
  SELECT a.assembly, f.name AS contig, f.seq
  FROM (VALUES ('exact_match', :'exact'), ('inexact_match', :'inexact'),
               ('fragmented_assembly', :'fragmented'), ('very_poor_match', :'poor')) AS a(assembly, data),
       fasta_records(a.data) AS f;
\unset exact
\unset inexact
\unset fragmented
\unset poor
SELECT assembly, count(*) AS contigs, sum(octet_length(seq)) AS bases
FROM contigs GROUP BY assembly ORDER BY assembly;

-- Every contig against all loci on both strands: maximal matches of 30
-- bases or more, of a, c, g and t only. Reverse-strand rows (strand -)
-- carry forward contig positions, and refpos is a position in the locus.
SELECT clock_timestamp() AS started \gset
CREATE TEMP TABLE hits AS
  SELECT c.assembly, c.contig, k.records[m.record] AS record, m.strand, m.length, m.refpos, m.querypos
  FROM contigs AS c, kref AS k, stree_matches(k.tree, k.spans, c.seq, minlength => 30) AS m;
SELECT round(extract(epoch FROM clock_timestamp() - :'started')::numeric, 1) AS search_seconds,
       count(*) AS matches, count(*) FILTER (WHERE strand = '-') AS reverse_strand FROM hits;
SELECT h.assembly, h.contig, l.locus, h.strand, h.length, h.refpos, h.querypos
FROM hits AS h JOIN loci AS l USING (record)
WHERE h.assembly = 'exact_match' ORDER BY h.length DESC LIMIT 5;

-- The bases of each gene covered by matches, through the GiST index.
CREATE TEMP TABLE covered AS
  SELECT h.assembly, g.record, g.gene, g.bases,
         (SELECT sum(upper(r) - lower(r)) FROM unnest(range_agg(int4range(iint_low(o), iint_high(o), '[]'))) AS r) AS covered
  FROM hits AS h
  JOIN genes AS g ON g.record = h.record AND g.span && intpair_to_iint(h.refpos, h.refpos + h.length - 1),
       LATERAL iint_overlap(g.span, intpair_to_iint(h.refpos, h.refpos + h.length - 1)) AS o
  GROUP BY h.assembly, g.record, g.gene, g.span, g.bases;

-- Per assembly, the two loci whose genes are best covered, and how many
-- of their genes are covered to 90% or more. exact_match holds KL27 in
-- full; fragmented_assembly holds KL28 but its contigs break some genes;
-- inexact_match is closest to KL6 yet differs from it every few dozen
-- bases. very_poor_match, whose name comes with kaptive's example, is
-- covered almost in full by KL169: the name does not hold for this
-- release of the reference database.
SELECT assembly, locus, genes_found || ' of ' || genes AS genes_found,
       round(100.0 * covered / bases, 1) AS percent_covered
FROM (SELECT s.assembly, l.locus, s.covered, t.bases, t.genes, s.genes_found,
             rank() OVER (PARTITION BY s.assembly ORDER BY 1.0 * s.covered / t.bases DESC) AS rank
      FROM (SELECT assembly, record, sum(covered) AS covered,
                   count(*) FILTER (WHERE covered >= 0.9 * bases) AS genes_found
            FROM covered GROUP BY assembly, record) AS s
      JOIN (SELECT record, sum(bases) AS bases, count(*) AS genes FROM genes GROUP BY record) AS t USING (record)
      JOIN loci AS l USING (record)) AS ranked
WHERE rank <= 2
ORDER BY assembly, rank;
DROP TABLE covered, hits, contigs, kref, genes, loci, kfeatures;
