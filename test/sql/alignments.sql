-- stree_alignments and stree_paf: chains aligned base by base, on pairs
-- made by mutating random sequences at known rates.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/bases.psql

-- s with each base substituted at rate sub, and an indel of 1 to 3
-- bases (insertion or deletion alike) started at rate indel; edits is
-- the number of bases substituted, inserted or deleted.
CREATE FUNCTION pg_temp.mutate(s text, seed text, sub double precision, indel double precision,
                               OUT seq text, OUT edits integer)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
  k integer := 1;
  u double precision;
  l integer;
BEGIN
  seq := '';
  edits := 0;
  WHILE k <= length(s) LOOP
    u := ('x' || substr(md5(seed || k), 1, 8))::bit(32)::bigint / 4294967296.0;
    l := 1 + ('x' || substr(md5(seed || k), 9, 2))::bit(8)::integer % 3;
    IF u < sub THEN
      seq := seq || translate(substr(s, k, 1), 'acgt', 'cgta');
      edits := edits + 1;
      k := k + 1;
    ELSIF u < sub + indel / 2 THEN
      edits := edits + least(l, length(s) - k + 1);
      k := k + l;
    ELSIF u < sub + indel THEN
      seq := seq || pg_temp.bases(seed || 'i' || k, l) || substr(s, k, 1);
      edits := edits + l;
      k := k + 1;
    ELSE
      seq := seq || substr(s, k, 1);
      k := k + 1;
    END IF;
  END LOOP;
END
$$;

-- Reference: r1 = X Y Z (1500 bases each), r2 = V W (1500 each). Query:
-- q1 = X' (Y')~ Z' W', q2 = V', each block mutated at 2 % substitutions
-- and 0.4 % indels, Y' reverse complemented (an inversion), W' moved
-- from r2 to q1 (a translocation).
CREATE TEMP TABLE block AS
  SELECT name, record, refstart, seq, (m).seq AS mutated, (m).edits
  FROM (VALUES ('X', 1, 1), ('Y', 1, 1501), ('Z', 1, 3001), ('V', 2, 1), ('W', 2, 1501))
         AS v(name, record, refstart),
       LATERAL (SELECT pg_temp.bases(name, 1500) AS seq) AS b,
       LATERAL (SELECT pg_temp.mutate(seq, name || 'm', 0.02, 0.004) AS m) AS mm;
CREATE TEMP TABLE asm AS
  SELECT stree_build_agg(s ORDER BY k) AS tree, stree_spans_agg(s ORDER BY k) AS spans
  FROM (SELECT record AS k, string_agg(seq, '' ORDER BY refstart) AS s FROM block GROUP BY record) AS r;
-- Where each block lies in the query: record, strand, order in it, and
-- its first and last forward position there.
CREATE TEMP TABLE layout AS
  SELECT v.*, sum(length(b.mutated)) OVER w - length(b.mutated) + 1 AS qfirst,
         sum(length(b.mutated)) OVER w AS qlast
  FROM (VALUES ('X', 1, '+', 1), ('Y', 1, '-', 2), ('Z', 1, '+', 3), ('W', 1, '+', 4),
               ('V', 2, '+', 1)) AS v(name, queryrecord, strand, place)
  JOIN block AS b USING (name)
  WINDOW w AS (PARTITION BY v.queryrecord ORDER BY v.place);
CREATE TEMP TABLE qry AS
  SELECT string_agg(s, 'n' ORDER BY k) AS query, stree_spans_agg(s ORDER BY k) AS spans
  FROM (SELECT l.queryrecord AS k,
               string_agg(CASE l.strand WHEN '+' THEN b.mutated ELSE revcomp(b.mutated) END, ''
                          ORDER BY l.place) AS s
        FROM layout AS l JOIN block AS b USING (name) GROUP BY l.queryrecord) AS q;
CREATE TEMP TABLE aln AS
  SELECT a.* FROM asm, qry, stree_alignments(asm.tree, asm.spans, qry.query, qry.spans) AS a;

-- The bases of the CIGAR operations of each code.
CREATE FUNCTION pg_temp.cigarbases(cigar text, codes text) RETURNS bigint
LANGUAGE sql IMMUTABLE STRICT AS $$
  SELECT coalesce(sum(m[1]::bigint), 0) FROM regexp_matches(cigar, '(\d+)[' || codes || ']', 'g') AS m
$$;

-- Each block is recovered by its longest alignment on its record pair
-- and strand: covering at least 90 % of it (a chain may leave an anchor
-- or two at a block's ends to a chain of their own), on the block's
-- diagonal in the query (within the drift of the planted indels), at
-- the planted identity within 0.01 and with no more edits than were
-- planted; its CIGAR spells out both spans.
SELECT l.name, a.record, a.queryrecord, a.strand,
       iint_high(a.refspan) - iint_low(a.refspan) + 1 >= 0.9 * 1500 AS covers,
       abs(CASE a.strand WHEN '+' THEN iint_low(a.queryspan) - l.qfirst
                         ELSE l.qlast - iint_high(a.queryspan) END
           - (iint_low(a.refspan) - b.refstart)) <= 25 AS diagonal,
       abs(a.identity - (1 - b.edits::double precision / a.columns)) < 0.01 AS identity,
       a.editdistance <= b.edits AS edits,
       pg_temp.cigarbases(a.cigar, 'MD') = iint_high(a.refspan) - iint_low(a.refspan) + 1
         AND pg_temp.cigarbases(a.cigar, 'MI') = iint_high(a.queryspan) - iint_low(a.queryspan) + 1
         AND a.columns = pg_temp.cigarbases(a.cigar, 'MID') AS cigar
FROM layout AS l JOIN block AS b USING (name)
JOIN LATERAL (SELECT * FROM aln AS a
              WHERE a.record = b.record AND a.queryrecord = l.queryrecord AND a.strand = l.strand
                AND iint_low(a.refspan) <= b.refstart + 1499 AND iint_high(a.refspan) >= b.refstart
              ORDER BY a.columns DESC LIMIT 1) AS a ON true
ORDER BY l.queryrecord, l.place;

-- No alignment reaches more than a few bases (chance agreement) across
-- a block's boundary, on either side.
SELECT a.record, a.refspan, a.queryrecord, a.queryspan, a.strand FROM aln AS a, block AS b
WHERE a.record = b.record AND iint_low(a.refspan) < b.refstart - 5
  AND iint_high(a.refspan) >= b.refstart + 5;
SELECT a.record, a.refspan, a.queryrecord, a.queryspan, a.strand FROM aln AS a, layout AS l
WHERE a.queryrecord = l.queryrecord AND iint_low(a.queryspan) < l.qfirst - 5
  AND iint_high(a.queryspan) >= l.qfirst + 5;

-- Breaking: g1's query has 30 bases inserted in its middle, g2's query
-- every fourth base of 60 in its middle changed (no anchor inside), both
-- otherwise 3 % substituted. The default band and gap fill both; a band
-- of 20 breaks g1 at the insertion, a maximal gap of 50 breaks g2 at
-- the changed block: the alignment across the middle, if any.
CREATE TEMP TABLE pair AS
  SELECT pg_temp.bases('g1', 800) AS g1, pg_temp.bases('g2', 800) AS g2;
CREATE TEMP TABLE pairasm AS
  SELECT stree_build_agg(s ORDER BY k) AS tree, stree_spans_agg(s ORDER BY k) AS spans
  FROM pair, LATERAL (VALUES (1, g1), (2, g2)) AS v(k, s);
CREATE TEMP TABLE pairqry AS
  SELECT string_agg(s, 'n' ORDER BY k) AS query, stree_spans_agg(s ORDER BY k) AS spans
  FROM pair, LATERAL (VALUES
    (1, (pg_temp.mutate(substr(g1, 1, 400), 'g1a', 0.03, 0)).seq || pg_temp.bases('ins', 30)
        || (pg_temp.mutate(substr(g1, 401), 'g1b', 0.03, 0)).seq),
    (2, (pg_temp.mutate(substr(g2, 1, 370), 'g2a', 0.03, 0)).seq
        || (SELECT string_agg(CASE WHEN k % 4 = 0 THEN translate(substr(g2, 370 + k, 1), 'acgt', 'cgta')
                                   ELSE substr(g2, 370 + k, 1) END, '' ORDER BY k)
            FROM generate_series(1, 60) AS k)
        || (pg_temp.mutate(substr(g2, 431), 'g2b', 0.03, 0)).seq)) AS v(k, s);
SELECT o.options, p.record, a.refspan IS NOT NULL AS joined,
       pg_temp.cigarbases(a.cigar, 'I') - pg_temp.cigarbases(a.cigar, 'D') AS netinsertion,
       a.editdistance
FROM (VALUES ('default', 100, 2000), ('band 20', 20, 2000), ('maxgap 50', 100, 50))
       AS o(options, band, maxgap)
CROSS JOIN (VALUES (1), (2)) AS p(record)
LEFT JOIN LATERAL (
  SELECT a.* FROM pairasm, pairqry,
    stree_alignments(pairasm.tree, pairasm.spans, pairqry.query, pairqry.spans,
                     band => o.band, maxgap => o.maxgap) AS a
  WHERE a.record = p.record AND iint_low(a.refspan) < 370 AND iint_high(a.refspan) > 431) AS a ON true
ORDER BY p.record, o.options;

-- PAF at the records' edges: e1 reverse complemented between 7 and 5
-- n's (so qstart 7, qend 67 of 72), e2 as it is (the whole record on
-- both sides). Each line as COPY writes it.
CREATE TEMP TABLE edge AS SELECT pg_temp.bases('e1', 60) AS e1, pg_temp.bases('e2', 100) AS e2;
CREATE TEMP TABLE edgeasm AS
  SELECT stree_build_agg(s ORDER BY k) AS tree, stree_spans_agg(s ORDER BY k) AS spans
  FROM edge, LATERAL (VALUES (1, e1), (2, e2)) AS v(k, s);
CREATE TEMP TABLE edgeqry AS
  SELECT string_agg(s, 'n' ORDER BY k) AS query, stree_spans_agg(s ORDER BY k) AS spans
  FROM edge, LATERAL (VALUES (1, 'nnnnnnn' || revcomp(e1) || 'nnnnn'), (2, e2)) AS v(k, s);
COPY (SELECT p.* FROM edgeasm, edgeqry,
        stree_paf(edgeasm.tree, edgeasm.spans, edgeqry.query, edgeqry.spans,
                  '{chr1,chr2}', '{ctg1,ctg2}') AS p) TO STDOUT;

-- The PAF lines are the alignments, positions 0-based half-open, tags
-- from their counts: no row of one lacks its partner in the other.
CREATE TEMP TABLE paf AS
  SELECT p.* FROM asm, qry,
    stree_paf(asm.tree, asm.spans, qry.query, qry.spans, '{r1,r2}', '{q1,q2}') AS p;
SELECT count(*) AS unmatched FROM (
  (SELECT 'q' || a.queryrecord, iint_low(a.queryspan) - 1, iint_high(a.queryspan), a.strand,
          'r' || a.record, iint_low(a.refspan) - 1, iint_high(a.refspan), a.matches, a.columns,
          'NM:i:' || a.editdistance, 'cg:Z:' || a.cigar
   FROM aln AS a
   EXCEPT ALL
   SELECT qname, qstart, qend, strand, tname, tstart, tend, nmatch, alen, nm, cg FROM paf)
  UNION ALL
  (SELECT qname, qstart, qend, strand, tname, tstart, tend, nmatch, alen, nm, cg FROM paf
   EXCEPT ALL
   SELECT 'q' || a.queryrecord, iint_low(a.queryspan) - 1, iint_high(a.queryspan), a.strand,
          'r' || a.record, iint_low(a.refspan) - 1, iint_high(a.refspan), a.matches, a.columns,
          'NM:i:' || a.editdistance, 'cg:Z:' || a.cigar
   FROM aln AS a)) AS d;
-- Lengths are the records', mapq 255, tp:A:P, de:f: the gap-compressed
-- divergence to four decimals.
SELECT DISTINCT qname, qlen, tname, tlen, mapq, tp FROM paf ORDER BY qname, tname;
SELECT count(*) AS wrongdivergence FROM paf AS p
WHERE p.de IS DISTINCT FROM 'de:f:' || to_char(
  (length(regexp_replace(p.cg, '[^ID]', '', 'g'))
     + (substr(p.nm, 6)::bigint - pg_temp.cigarbases(substr(p.cg, 6), 'ID')))::double precision
  / (p.nmatch + length(regexp_replace(p.cg, '[^ID]', '', 'g'))
     + (substr(p.nm, 6)::bigint - pg_temp.cigarbases(substr(p.cg, 6), 'ID'))),
  'FM0.0000');

-- A query shorter than the minimal length has no alignment (its
-- arguments are checked all the same: see the errors below).
SELECT count(*) FROM edgeasm, stree_alignments(edgeasm.tree, edgeasm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)]);
SELECT count(*) FROM edgeasm,
  stree_paf(edgeasm.tree, edgeasm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], '{chr1,chr2}', '{c}');

-- Errors: the chaining search's own, then maxgap, band, names.
\set VERBOSITY terse
SELECT * FROM edgeasm, stree_alignments(edgeasm.tree, edgeasm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], 'mumx', maxgap => -1);
SELECT * FROM edgeasm, stree_alignments(edgeasm.tree, edgeasm.spans, 'acgt', '{}');
\set VERBOSITY default
SELECT * FROM edgeasm, stree_alignments(edgeasm.tree, edgeasm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], "window" => 0, maxgap => -1);
SELECT * FROM edgeasm, stree_alignments(edgeasm.tree, edgeasm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], maxgap => -1);
SELECT * FROM edgeasm, stree_alignments(edgeasm.tree, edgeasm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], band => -1);
SELECT * FROM edgeasm, stree_alignments(edgeasm.tree, edgeasm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], maxgap => 100000, band => 10000);
SELECT * FROM edgeasm, stree_paf(edgeasm.tree, edgeasm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], '{chr1}', '{c}');
SELECT * FROM edgeasm, stree_paf(edgeasm.tree, edgeasm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], '{chr1,chr2}', ARRAY[NULL::text]);
SELECT * FROM edgeasm, stree_paf(edgeasm.tree, edgeasm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)], '{{chr1},{chr2}}', '{c}');
\echo :LAST_ERROR_SQLSTATE

-- The summary of the rearranged pair: its alignments, the aligned
-- fractions (each block but a few ends on either side), the identity of
-- all columns at about the planted rate, and the breakpoints of the
-- inversion and translocation plus the ends of the lesser chains.
SELECT s.alignments = (SELECT count(*) FROM aln) AS alignments,
       round(s.refaligned::numeric, 3) AS refaligned, round(s.queryaligned::numeric, 3) AS queryaligned,
       abs(s.identity - (SELECT sum(matches)::double precision / sum(columns) FROM aln)) < 1e-12 AS identity,
       round(s.identity::numeric, 3) AS rounded, s.refbreakpoints, s.querybreakpoints
FROM asm, qry, stree_compare_summary(asm.tree, asm.spans, qry.query, qry.spans) AS s;
-- No alignment: nothing aligned, no identity.
SELECT s.* FROM edgeasm, stree_compare_summary(edgeasm.tree, edgeasm.spans, 'acgt', ARRAY[intpair_to_iint(1, 4)]) AS s;
