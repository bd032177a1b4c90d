-- BED text to rows and rows to BED: every column count, the exact
-- conversion of 0-based half-open ranges at their edges, malformed lines
-- refused with 22P02 naming the line, and the round trip through to_bed.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/outcome_detail.psql

-- Skipped lines (track, browser, comments, blank), CRLF line ends, BED3
-- to BED12; a line without a tab split at runs of spaces; a name with a
-- space in a tab-separated line; '.' and fractional scores; a trailing
-- comma in the block lists; blocks given out of order.
SELECT * FROM bed_records(E'track name=t description="a b"\nbrowser position chr1:1-100\n'
  '# comment\n\n  \t\n'
  'chr1\t0\t100\r\n'
  'chr1\t10\t20\tgene a\n'
  'chr1\t10\t20\tg\t.\n'
  'chr1\t10\t20\tg\t-3.5e1\t-\n'
  'chr2\t100\t200\tg\t1000\t+\t110\t190\n'
  'chr2\t100\t200\tg\t0\t.\t100\t100\t255,0,0\n'
  'chr2\t100\t200\ttx\t960\t+\t120\t180\t0\t3\t10,20,30,\t0,40,70\t\n'
  'chr3   7 9  n   5  +\n'
  'chr3\t0\t10\tb\t0\t+\t0\t10\t0\t2\t4,3\t6,0\n'
  'trackless\t1\t2\n');

-- The edges of the conversion: start 0 is position 1; an empty range
-- start = end is (start + 1, start), in the middle, at 0 and at the
-- largest start int_interval holds; thick and block ranges convert as
-- the feature's; the largest end.
SELECT span, thick, blocks FROM bed_records(E'c\t0\t1\nc\t5\t5\nc\t0\t0\n'
  'c\t2147483646\t2147483646\nc\t2147483646\t2147483647\t.\t0\t+\t2147483646\t2147483647\t0\t1\t1\t0\n'
  'c\t10\t20\t.\t0\t+\t10\t10\t0\t2\t0,1\t0,9\n');

-- Malformed lines: each names its line.
SELECT input, pg_temp.outcome_detail(input) FROM (VALUES
  ($$SELECT * FROM bed_records(E'# c\nchr1\t0')$$),
  ($$SELECT * FROM bed_records(E'c\t0\t1\t.\t0\t+\t0\t1\t0\t1\t1\t0\tx')$$),
  ($$SELECT * FROM bed_records(E'c\t0\t1\t.\t0\t+\t0')$$),
  ($$SELECT * FROM bed_records(E'c\t0\t1\t.\t0\t+\t0\t1\t0\t1')$$),
  ($$SELECT * FROM bed_records(E'c\t0\t1\t.\t0\t+\t0\t1\t0\t1\t1')$$),
  ($$SELECT * FROM bed_records(E'\t0\t1')$$),
  ($$SELECT * FROM bed_records(E'c\t-1\t1')$$),
  ($$SELECT * FROM bed_records(E'c\t1.5\t3')$$),
  ($$SELECT * FROM bed_records(E'c\t0\t')$$),
  ($$SELECT * FROM bed_records(E'c\t0\t2147483648')$$),
  ($$SELECT * FROM bed_records(E'c\t10\t5')$$),
  ($$SELECT * FROM bed_records(E'c\t2147483647\t2147483647')$$),
  ($$SELECT * FROM bed_records(E'c\t0\t1\tn\tx')$$),
  ($$SELECT * FROM bed_records(E'c\t0\t1\tn\tnan')$$),
  ($$SELECT * FROM bed_records(E'c\t0\t1\tn\t0\t?')$$),
  ($$SELECT * FROM bed_records(E'c\t10\t20\tn\t0\t+\t15\t12')$$),
  ($$SELECT * FROM bed_records(E'c\t10\t20\tn\t0\t+\t5\t15')$$),
  ($$SELECT * FROM bed_records(E'c\t10\t20\tn\t0\t+\t10\t21')$$),
  ($$SELECT * FROM bed_records(E'c\t10\t20\tn\t0\t+\t10\t20\t0\t0\t\t')$$),
  ($$SELECT * FROM bed_records(E'c\t10\t20\tn\t0\t+\t10\t20\t0\t2\t5\t0,5')$$),
  ($$SELECT * FROM bed_records(E'c\t10\t20\tn\t0\t+\t10\t20\t0\t2\t5,5\t0,5,9')$$),
  ($$SELECT * FROM bed_records(E'c\t10\t20\tn\t0\t+\t10\t20\t0\t2\t5,x\t0,5')$$),
  ($$SELECT * FROM bed_records(E'c\t10\t20\tn\t0\t+\t10\t20\t0\t2\t5,5\t0,-5')$$),
  ($$SELECT * FROM bed_records(E'c\t10\t20\tn\t0\t+\t10\t20\t0\t2\t5,6\t0,5')$$),
  ($$SELECT * FROM bed_records(E'c\t10\t20\tn\t0\t+\t10\t20\t0\t1\t1\t10')$$)
) AS c(input);

-- to_bed: the defaults and the edges of the conversion.
SELECT (to_bed('chr1', '(1,1)')).*;
SELECT (to_bed('chr1', '(6,5)', 'e', 12.5, '-')).*;
SELECT (to_bed('chr1', '(2147483647,2147483647)', NULL, NULL, '+')).*;
SELECT input, pg_temp.outcome_detail(input) FROM (VALUES
  ($$SELECT to_bed(NULL, '(1,2)')$$),
  ($$SELECT to_bed('c', NULL)$$),
  ($$SELECT to_bed('c', '(0,2)')$$),
  ($$SELECT to_bed('c', '(7,5)')$$),
  ($$SELECT to_bed('', '(1,2)')$$),
  ($$SELECT to_bed('track', '(1,2)')$$),
  ($$SELECT to_bed('#c', '(1,2)')$$),
  ($$SELECT to_bed(E'c\t1', '(1,2)')$$),
  ($$SELECT to_bed('c', '(1,2)', E'a\tb')$$),
  ($$SELECT to_bed('c', '(1,2)', 'a', 'infinity')$$),
  ($$SELECT to_bed('c', '(1,2)', 'a', 1, '?')$$)
) AS c(input);

-- Round trip: random features, empty ones and NULL optional columns
-- among them, through to_bed, joined into lines as COPY writes them, and
-- back through bed_records: the same rows in the same order.
SELECT setseed(0.25);
CREATE TEMP TABLE features AS
SELECT i, 'chr' || (1 + floor(random() * 3))::int AS chrom,
       intpair_to_iint(low, low + (floor(random() * 1000))::int - 1) AS span,
       CASE WHEN random() < 0.2 THEN NULL ELSE 'f' || i END AS name,
       CASE WHEN random() < 0.2 THEN NULL ELSE floor(random() * 2001) / 2 END AS score,
       (ARRAY[NULL, '+', '-', '.'])[1 + floor(random() * 4)::int] AS strand
FROM (SELECT i, 1 + floor(random() * 2147482000)::int AS low
      FROM generate_series(1, 500) AS i) AS s;
CREATE TEMP TABLE written AS
SELECT string_agg(concat_ws(E'\t', b.chrom, b.chromstart, b.chromend, b.name, b.score, b.strand),
                  E'\n' ORDER BY f.i) AS data
FROM features AS f, LATERAL to_bed(f.chrom, f.span, f.name, f.score, f.strand) AS b;
SELECT count(*) AS rows,
       count(*) FILTER (WHERE (f.chrom, f.span::text, coalesce(f.name, '.'), coalesce(f.score, 0),
                               coalesce(f.strand, '.'))
                              IS DISTINCT FROM (r.chrom, r.span::text, r.name, r.score, r.strand)
                           OR r.thick IS NOT NULL OR r.colour IS NOT NULL OR r.blocks IS NOT NULL)
         AS different,
       count(*) FILTER (WHERE iint_low(f.span) > iint_high(f.span)) > 0 AS some_empty
FROM features AS f
FULL JOIN (SELECT * FROM written, bed_records(written.data) WITH ORDINALITY AS r) AS r
  ON r.ordinality = f.i;
