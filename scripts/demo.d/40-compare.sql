--
-- ==== Comparing two assemblies: alignments, PAF and a dot plot ====
--
-- Two assemblies of one Klebsiella genome from kaptive's examples: a
-- complete one (64 contigs) as the reference, a fragmented one (119
-- contigs) as the query. The query's contigs are joined by n with their
-- record map and names; the reference's are a tree.
\set ref `zcat /usr/share/doc/kaptive/examples/exact_match.fasta.gz`
\set qry `zcat /usr/share/doc/kaptive/examples/fragmented_assembly.fasta.gz`
CREATE TEMP TABLE cmp_pair AS
  SELECT a.side, string_agg(f.seq, 'n' ORDER BY f.ordinal) AS joined,
         stree_spans_agg(f.seq ORDER BY f.ordinal) AS spans,
         array_agg(f.name ORDER BY f.ordinal) AS names,
         stree_build_agg(f.seq ORDER BY f.ordinal) FILTER (WHERE a.side = 'ref') AS tree
  FROM (VALUES ('ref', :'ref'), ('query', :'qry')) AS a(side, data), fasta_records(a.data) AS f
  GROUP BY a.side;
\unset ref
\unset qry
SELECT side, cardinality(spans) AS contigs, octet_length(joined) AS length FROM cmp_pair ORDER BY side DESC;

-- The alignments: MUMs chained per contig pair and strand, the gaps
-- between them aligned base by base.
SELECT clock_timestamp() AS started \gset
CREATE TEMP TABLE cmp_aligned AS
  SELECT a.*
  FROM cmp_pair AS r, cmp_pair AS q, stree_alignments(r.tree, r.spans, q.joined, q.spans) AS a
  WHERE r.side = 'ref' AND q.side = 'query';
SELECT round(extract(epoch FROM clock_timestamp() - :'started')::numeric, 1) AS align_seconds,
       count(*) AS alignments FROM cmp_aligned;

-- The longest five, with the contigs' names.
SELECT r.names[a.record] AS reference, a.refspan, q.names[a.queryrecord] AS query, a.queryspan,
       a.strand, a.columns, round(a.identity::numeric, 4) AS identity
FROM cmp_aligned AS a, cmp_pair AS r, cmp_pair AS q
WHERE r.side = 'ref' AND q.side = 'query'
ORDER BY a.columns DESC LIMIT 5;

-- The summary: the alignments, each assembly's share of bases inside
-- one, the identity weighted by aligned columns, and the alignment ends
-- inside a contig on each side.
SELECT s.alignments, round(s.refaligned::numeric, 4) AS refaligned,
       round(s.queryaligned::numeric, 4) AS queryaligned, round(s.identity::numeric, 4) AS identity,
       s.refbreakpoints, s.querybreakpoints
FROM cmp_pair AS r, cmp_pair AS q, stree_compare_summary(r.tree, r.spans, q.joined, q.spans) AS s
WHERE r.side = 'ref' AND q.side = 'query';

-- The first lines of the same alignments as PAF (COPY (SELECT * FROM
-- stree_paf(...)) TO STDOUT writes the file).
SELECT p.qname, p.qlen, p.qstart, p.qend, p.strand, p.tname, p.tstart, p.tend, p.nmatch, p.alen, p.nm
FROM cmp_pair AS r, cmp_pair AS q, stree_paf(r.tree, r.spans, q.joined, q.spans, r.names, q.names) AS p
WHERE r.side = 'ref' AND q.side = 'query'
LIMIT 3;

-- The dot plot, written as psql -XAt -o FILE writes a query's value:
-- unaligned, tuples only, into the file (:svgfile).
SELECT dotplot_agg(a.record, a.refspan, a.queryrecord, a.queryspan, a.strand,
                   r.spans, r.names, q.spans, q.names)
FROM cmp_aligned AS a, cmp_pair AS r, cmp_pair AS q
WHERE r.side = 'ref' AND q.side = 'query'
\g (format=unaligned tuples_only=on) :svgfile
DROP TABLE cmp_aligned, cmp_pair;
