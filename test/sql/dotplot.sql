-- dotplot_agg: SVG dot plots of rows comparing two assemblies.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

-- The pixels a plot's strokes cover, decoded from its two paths: each
-- stroke "Mx yl r -r" (forward, rising) or "Mx yl r r" (reverse,
-- falling) covers r pixels along its diagonal; pixel rows count from the
-- bottom of the plot, whose frame is the second rect (at 150, 36).
CREATE FUNCTION pg_temp.strokes(svg text)
RETURNS TABLE (strand text, x integer, y integer)
LANGUAGE sql IMMUTABLE AS $$
  WITH frame AS (
    SELECT (m[1])::integer AS height
    FROM regexp_matches(svg, '<rect x="150" y="36" width="\d+" height="(\d+)"') AS m),
  paths AS (
    SELECT CASE WHEN p[1] = '#1f5fbf' THEN '+' ELSE '-' END AS strand, p[2] AS d
    FROM regexp_matches(svg, '<path [^>]*stroke="([^"]+)"[^>]* d="([^"]*)"', 'g') AS p),
  runs AS (
    SELECT paths.strand, s[1]::integer - 150 AS x0, s[2]::integer AS top, s[3]::integer AS run
    FROM paths, regexp_matches(paths.d, 'M(\d+) (\d+)l(\d+) (-?\d+)', 'g') AS s)
  SELECT runs.strand, x0 + k,
         CASE WHEN runs.strand = '+' THEN 36 + height - top + k ELSE 35 + height - top - k END
  FROM runs, frame, generate_series(0, run - 1) AS k
$$;

-- The pixels the rows should cover, computed apart: one scale for both
-- axes, max(reference, query bases) / size bases a pixel; a span's first
-- base gives its first pixel, the pixel before the one where the base
-- after it starts its last; the segment joins them (falling on '-'),
-- one pixel per step of its longer side, rounded half away from zero.
CREATE TABLE plotrows (plot integer, record integer, refspan int_interval, queryrecord integer,
                       queryspan int_interval, strand text);
CREATE TABLE plotmaps (plot integer, refmap int_interval[], querymap int_interval[], size integer);
CREATE FUNCTION pg_temp.expected(p integer)
RETURNS TABLE (strand text, x integer, y integer)
LANGUAGE sql STABLE AS $$
  WITH m AS (
    SELECT *, (greatest(iint_high(refmap[cardinality(refmap)]) - iint_low(refmap[1]),
                        iint_high(querymap[cardinality(querymap)]) - iint_low(querymap[1])) + 1)::float8
              / size AS per
    FROM plotmaps WHERE plot = p),
  dims AS (
    SELECT m.*, greatest(1, ceil((iint_high(refmap[cardinality(refmap)]) - iint_low(refmap[1]) + 1) / per))::integer AS w,
           greatest(1, ceil((iint_high(querymap[cardinality(querymap)]) - iint_low(querymap[1]) + 1) / per))::integer AS h
    FROM m),
  offs AS (
    SELECT r.strand, d.per, d.w, d.h,
           iint_low(d.refmap[r.record]) - iint_low(d.refmap[1]) + iint_low(r.refspan) - 1 AS a0,
           iint_low(d.refmap[r.record]) - iint_low(d.refmap[1]) + iint_high(r.refspan) - 1 AS a1,
           iint_low(d.querymap[r.queryrecord]) - iint_low(d.querymap[1]) + iint_low(r.queryspan) - 1 AS b0,
           iint_low(d.querymap[r.queryrecord]) - iint_low(d.querymap[1]) + iint_high(r.queryspan) - 1 AS b1
    FROM plotrows AS r, dims AS d WHERE r.plot = p),
  px AS (
    SELECT strand,
           least(w - 1, floor(a0 / per))::integer AS x0,
           greatest(least(w - 1, floor(a1 / per)), least(w - 1, ceil((a1 + 1) / per) - 1))::integer AS x1,
           least(h - 1, floor(b0 / per))::integer AS y0,
           greatest(least(h - 1, floor(b1 / per)), least(h - 1, ceil((b1 + 1) / per) - 1))::integer AS y1
    FROM offs),
  seg AS (
    SELECT strand, x0, x1,
           CASE WHEN strand = '+' THEN y0 ELSE y1 END AS ya,
           CASE WHEN strand = '+' THEN y1 ELSE y0 END AS yb
    FROM px)
  SELECT DISTINCT strand,
         x0 + (sign((x1 - x0) * t) * floor(abs((x1 - x0)::float8 * t / n) + 0.5))::integer,
         ya + (sign((yb - ya) * t) * floor(abs((yb - ya)::float8 * t / n) + 0.5))::integer
  FROM seg, LATERAL (SELECT greatest(abs(x1 - x0), abs(yb - ya), 1) AS n) AS steps,
       generate_series(0, greatest(abs(x1 - x0), abs(yb - ya))) AS t
$$;

-- Random plots: two to five records a side of random lengths with gaps
-- between them, spans anywhere within the records on either strand,
-- of any shape (alignments need not be diagonal), at several sizes.
SELECT setseed(0.25);
INSERT INTO plotmaps
  SELECT p, refmap, querymap, (ARRAY[64, 100, 333, 800])[1 + p % 4]
  FROM generate_series(1, 24) AS p,
  LATERAL (SELECT array_agg(intpair_to_iint(s::integer, e::integer) ORDER BY k) AS refmap
           FROM (SELECT k, e - len + 1 AS s, e FROM (
                   SELECT k, len, sum(len + gap) OVER (ORDER BY k) AS e
                   FROM (SELECT k, 1 + (random() * random() * 3000)::integer AS len,
                                (random() * 20)::integer AS gap
                         FROM generate_series(1, 2 + p % 4) AS k WHERE p > 0) AS l) AS c) AS r) AS rm,
  LATERAL (SELECT array_agg(intpair_to_iint(s::integer, e::integer) ORDER BY k) AS querymap
           FROM (SELECT k, e - len + 1 AS s, e FROM (
                   SELECT k, len, sum(len + gap) OVER (ORDER BY k) AS e
                   FROM (SELECT k, 1 + (random() * random() * 3000)::integer AS len,
                                (random() * 20)::integer AS gap
                         FROM generate_series(1, 2 + p % 3) AS k WHERE p > 0) AS l) AS c) AS q) AS qm;
INSERT INTO plotrows
  SELECT plot, rr, intpair_to_iint(least(ra, rb), greatest(ra, rb)), qr,
         intpair_to_iint(least(qa, qb), greatest(qa, qb)), strand
  FROM plotmaps, generate_series(1, 40) AS n,
  LATERAL (SELECT 1 + (random() * (cardinality(refmap) - 1))::integer + 0 * n AS rr,
                  1 + (random() * (cardinality(querymap) - 1))::integer AS qr,
                  CASE WHEN random() < 0.5 THEN '+' ELSE '-' END AS strand) AS pick,
  LATERAL (SELECT 1 + (random() * (iint_high(refmap[rr]) - iint_low(refmap[rr])))::integer AS ra,
                  1 + (random() * (iint_high(refmap[rr]) - iint_low(refmap[rr])))::integer AS rb,
                  1 + (random() * (iint_high(querymap[qr]) - iint_low(querymap[qr])))::integer AS qa,
                  1 + (random() * (iint_high(querymap[qr]) - iint_low(querymap[qr])))::integer AS qb) AS ends;
CREATE TABLE plots AS
  SELECT r.plot, dotplot_agg(r.record, r.refspan, r.queryrecord, r.queryspan, r.strand,
                             m.refmap, NULL, m.querymap, NULL, m.size) AS svg
  FROM plotrows AS r JOIN plotmaps AS m USING (plot) GROUP BY r.plot;

-- Plots whose strokes miss a pixel of the rows or cover one they do not
-- (none), and plots that are not well-formed XML (none).
SELECT plot,
       (SELECT count(*) FROM (SELECT * FROM pg_temp.expected(plot)
                              EXCEPT SELECT * FROM pg_temp.strokes(svg)) AS e) AS missed,
       (SELECT count(*) FROM (SELECT * FROM pg_temp.strokes(svg)
                              EXCEPT SELECT * FROM pg_temp.expected(plot)) AS e) AS extra
FROM plots
WHERE EXISTS (SELECT * FROM pg_temp.expected(plot) EXCEPT SELECT * FROM pg_temp.strokes(svg))
   OR EXISTS (SELECT * FROM pg_temp.strokes(svg) EXCEPT SELECT * FROM pg_temp.expected(plot));
SELECT plot FROM plots WHERE NOT xml_is_well_formed_document(svg);

-- The picture's size: size pixels along the longer axis and the same
-- scale along the other, within the margins.
SELECT p.plot, m.size, (regexp_match(p.svg, '<rect x="150" y="36" width="(\d+)" height="(\d+)"'))
FROM plots AS p JOIN plotmaps AS m USING (plot)
WHERE p.plot <= 4 ORDER BY p.plot;

-- The rows in any order, or each many times over, give the same
-- picture: each only sets pixels.
SELECT count(*) AS differing
FROM plots AS p
JOIN (SELECT r.plot, dotplot_agg(r.record, r.refspan, r.queryrecord, r.queryspan, r.strand,
                                 m.refmap, NULL, m.querymap, NULL, m.size ORDER BY random()) AS svg
      FROM plotrows AS r CROSS JOIN generate_series(1, 3) JOIN plotmaps AS m USING (plot)
      GROUP BY r.plot) AS again USING (plot)
WHERE p.svg <> again.svg;

-- In a parallel plan the workers' grids are serialised and combined:
-- the same picture as without workers.
CREATE TABLE manyrows AS
  SELECT r.* FROM plotrows AS r, generate_series(1, 300) WHERE r.plot = 7;
ANALYZE manyrows;
SELECT refmap, querymap, size FROM plotmaps WHERE plot = 7 \gset
SELECT md5(dotplot_agg(record, refspan, queryrecord, queryspan, strand, :'refmap', NULL,
                       :'querymap', NULL, :size)) AS serial
FROM manyrows \gset
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET max_parallel_workers_per_gather = 2;
EXPLAIN (COSTS OFF)
SELECT dotplot_agg(record, refspan, queryrecord, queryspan, strand, :'refmap', NULL,
                   :'querymap', NULL, :size)
FROM manyrows;
SELECT md5(dotplot_agg(record, refspan, queryrecord, queryspan, strand, :'refmap', NULL,
                       :'querymap', NULL, :size)) = :'serial' AS same
FROM manyrows;
RESET max_parallel_workers_per_gather;
RESET parallel_setup_cost;
RESET parallel_tuple_cost;
RESET min_parallel_table_scan_size;

-- Names come back from the parsed picture as given (escaped in the
-- text, control characters as ?), a NULL name or array as the record's
-- number, each shown to its 20th character with the whole name as its
-- title; boundaries are drawn where the second record starts. A record
-- too narrow for a line of text (the 30 bases of the third) has no name.
WITH svg AS (
  SELECT dotplot_agg(1, '(1,10)', 2, '(5,20)', '-',
                     '{"(1,1000)","(1011,2000)","(2001,2030)"}',
                     ARRAY['a&b <c>', E'quote"s\'' || repeat('é', 25), 'tiny'],
                     '{"(1,500)","(501,1500)"}', ARRAY[E'tab\there', NULL], 200)::xml AS x)
SELECT xpath('//svg:text/text()', x, ARRAY[ARRAY['svg', 'http://www.w3.org/2000/svg']])::text[] AS texts,
       xpath('//svg:title/text()', x, ARRAY[ARRAY['svg', 'http://www.w3.org/2000/svg']])::text[] AS titles,
       xpath('//svg:g/svg:line/@x1', x, ARRAY[ARRAY['svg', 'http://www.w3.org/2000/svg']])::text[] AS xlines,
       xpath('//svg:g/svg:line/@y1', x, ARRAY[ARRAY['svg', 'http://www.w3.org/2000/svg']])::text[] AS ylines
FROM svg;
SELECT xml_is_well_formed_document(
         dotplot_agg(1, '(1,5)', 1, '(1,5)', '+', '{"(1,100)"}', ARRAY[E'ctl\001\037é'],
                     '{"(1,100)"}', NULL)) AS wellformed;

-- A comparison drawn from stree_chains: q1 is r1 with its second half
-- reverse complemented; the plot rises over the first half and falls
-- over the second, at the default size of 800 pixels.
\i test/sql/bases.psql
CREATE TEMP TABLE pair AS
  SELECT stree_build_agg(r) AS tree, stree_spans_agg(r) AS spans,
         min(substr(r, 1, 1000) || revcomp(substr(r, 1001, 1000))) AS query
  FROM (SELECT pg_temp.bases('dot', 2000) AS r) AS s;
WITH drawn AS (
  SELECT dotplot_agg(c.record, c.refspan, c.queryrecord, c.queryspan, c.strand,
                     p.spans, ARRAY['ref'], ARRAY[intpair_to_iint(1, 2000)], ARRAY['qry']) AS svg
  FROM pair AS p, stree_chains(p.tree, p.spans, p.query, ARRAY[intpair_to_iint(1, 2000)]) AS c)
SELECT s.strand, min(s.x) AS xmin, max(s.x) AS xmax, min(s.y) AS ymin, max(s.y) AS ymax,
       count(*) AS pixels
FROM drawn, pg_temp.strokes(svg) AS s GROUP BY s.strand ORDER BY s.strand;

-- NULL over no rows; rows with a NULL record, span or strand are left
-- out, the maps still taken.
SELECT dotplot_agg(1, '(1,5)', 1, '(1,5)', '+', '{"(1,100)"}', NULL, '{"(1,100)"}', NULL)
       IS NULL AS none
FROM plotrows WHERE false;
SELECT count(*) AS pixels
FROM (SELECT dotplot_agg(r, '(1,5)', 1, s, st, '{"(1,100)"}', NULL, '{"(1,100)"}', NULL) AS svg
      FROM (VALUES (NULL::integer, '(1,5)'::int_interval, '+'), (1, NULL, '+'), (1, '(1,5)', NULL))
        AS v(r, s, st)) AS d, pg_temp.strokes(d.svg);

-- Errors, all 22023: a record or span outside its map, a strand other
-- than + and -, a size out of range, names not one per record, an empty,
-- two-dimensional or unordered map, a map left out.
SELECT dotplot_agg(r, s, qr, qs, st, m, n, qm, NULL, sz)
FROM (VALUES (3, '(1,5)'::int_interval, 1, '(1,5)'::int_interval, '+',
              '{"(1,100)","(101,200)"}'::int_interval[], NULL::text[], '{"(1,100)"}'::int_interval[], 800))
  AS v(r, s, qr, qs, st, m, n, qm, sz);
\echo :LAST_ERROR_SQLSTATE
SELECT dotplot_agg(1, '(95,101)', 1, '(1,5)', '+', '{"(1,100)"}', NULL, '{"(1,100)"}', NULL);
\echo :LAST_ERROR_SQLSTATE
SELECT dotplot_agg(1, '(1,5)', 2, '(1,5)', '+', '{"(1,100)"}', NULL, '{"(1,100)"}', NULL);
\echo :LAST_ERROR_SQLSTATE
SELECT dotplot_agg(1, '(1,5)', 1, '(1,5)', 'forward', '{"(1,100)"}', NULL, '{"(1,100)"}', NULL);
\echo :LAST_ERROR_SQLSTATE
SELECT dotplot_agg(1, '(1,5)', 1, '(1,5)', '+', '{"(1,100)"}', NULL, '{"(1,100)"}', NULL, 63);
\echo :LAST_ERROR_SQLSTATE
SELECT dotplot_agg(1, '(1,5)', 1, '(1,5)', '+', '{"(1,100)"}', NULL, '{"(1,100)"}', NULL, 4097);
\echo :LAST_ERROR_SQLSTATE
SELECT dotplot_agg(1, '(1,5)', 1, '(1,5)', '+', '{"(1,100)"}', ARRAY['a', 'b'], '{"(1,100)"}', NULL);
\echo :LAST_ERROR_SQLSTATE
SELECT dotplot_agg(1, '(1,5)', 1, '(1,5)', '+', '{}', NULL, '{"(1,100)"}', NULL);
\echo :LAST_ERROR_SQLSTATE
SELECT dotplot_agg(1, '(1,5)', 1, '(1,5)', '+', '{{"(1,100)"}}', NULL, '{"(1,100)"}', NULL);
\echo :LAST_ERROR_SQLSTATE
SELECT dotplot_agg(1, '(1,5)', 1, '(1,5)', '+', '{"(1,100)"}', NULL, '{"(50,100)","(1,40)"}', NULL);
\echo :LAST_ERROR_SQLSTATE
SELECT dotplot_agg(1, '(1,5)', 1, '(1,5)', '+', NULL, NULL, '{"(1,100)"}', NULL);
\echo :LAST_ERROR_SQLSTATE

DROP TABLE plotrows, plotmaps, plots, manyrows;
