-- References in parts: with a small part limit, a reference of several
-- parts (some in one value, some chunked), one grown by reference_append
-- and one placed part by part give exactly the rows of one tree over
-- the same records, for every kind, choice of strands and acgtonly;
-- maximal matches stream part by part; the split rule, the existence
-- test the proxy calls and the errors.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/outcome.psql
\i test/sql/bases.psql

-- The split: records in order, a part taking records while they joined
-- by n stay within the limit, a longer record a part of its own.
CREATE FUNCTION pg_temp.split(lengths bigint[], partlimit bigint) RETURNS text
LANGUAGE plpgsql AS $$
BEGIN
  RETURN reference_split(lengths, partlimit)::text;
EXCEPTION WHEN OTHERS THEN
  RETURN SQLSTATE || ': ' || SQLERRM;
END $$;
SELECT c.lengths, c.partlimit, pg_temp.split(c.lengths::bigint[], c.partlimit) AS parts
FROM (VALUES ('{100,100,98,500,10,10}', 300), ('{100,199}', 300), ('{100,200}', 300),
             ('{400,1}', 300), ('{1,1,1}', 1), ('{}', 300), ('{100,0}', 300),
             ('{536870908,1}', NULL), ('{536870909}', NULL), ('{5}', 0)) AS c(lengths, partlimit);
SET seqmora.reference_part_limit = 3;
SELECT reference_split('{1,1,1,1,2}');
RESET seqmora.reference_part_limit;
-- The limit is at most what one tree holds.
SELECT pg_temp.outcome($$SET seqmora.reference_part_limit = 536870908$$) AS most,
       pg_temp.outcome($$SET seqmora.reference_part_limit = 536870909$$) AS above;
RESET seqmora.reference_part_limit;

-- Eight records: pieces of one planted in another part (forward and
-- reverse complemented), a repetitive record, a record longer than the
-- part limit and a short one.
CREATE TEMP TABLE records (k integer, name text, seq text);
INSERT INTO records VALUES
  (1, 'r1', pg_temp.bases('r1', 250)),
  (3, 'r3', repeat('acgtt', 30) || pg_temp.bases('r7', 350)),
  (4, 'r4', pg_temp.bases('r4', 280)),
  (7, 'r7', pg_temp.bases('r7', 350)),
  (8, 'r8', 'acgtacgtac');
INSERT INTO records
SELECT 2, 'r2', pg_temp.bases('r2', 80) || substr(seq, 50, 60) || pg_temp.bases('r2b', 60)
FROM records WHERE k = 1;
INSERT INTO records
SELECT 5, 'r5', substr(seq, 30, 100) || pg_temp.bases('r5', 120) FROM records WHERE k = 4;
INSERT INTO records
SELECT 6, 'r6', revcomp(substr(seq, 120, 80)) || pg_temp.bases('r6', 150) FROM records WHERE k = 1;
UPDATE records SET seq = substr(seq, 1, 150) || substr(seq, 300, 60) WHERE k = 3;

-- The one tree, and the same records in parts of at most 460 bases, the
-- parts above 8 kB of tree chunked.
CREATE FUNCTION pg_temp.add(ref text, ks integer[]) RETURNS integer
LANGUAGE sql AS $$
  SELECT reference_add(ref, array_agg(name ORDER BY k), array_agg(seq ORDER BY k))
  FROM records WHERE k = ANY (ks)
$$;
CREATE FUNCTION pg_temp.append(ref text, ks integer[]) RETURNS bigint
LANGUAGE sql AS $$
  SELECT reference_append(ref, array_agg(name ORDER BY k), array_agg(seq ORDER BY k))
  FROM records WHERE k = ANY (ks)
$$;
SELECT pg_temp.add('whole', '{1,2,3,4,5,6,7,8}');
SET seqmora.reference_part_limit = 460;
SET seqmora.reference_value_limit = '8kB';
SET seqmora.reference_chunk_size = '4kB';
SELECT pg_temp.add('parts', '{1,2,3,4,5,6,7,8}');
-- Grown by three calls: its first part, in one value, is held in its
-- row until the next call moves it into part 0.
SELECT pg_temp.append('appended', '{1}');
SELECT tree IS NOT NULL AS inrow FROM seqmora_reference WHERE name = 'appended';
SELECT pg_temp.append('appended', '{2,3,4,5,6}'), pg_temp.append('appended', '{7,8}');
RESET seqmora.reference_part_limit;
RESET seqmora.reference_value_limit;
RESET seqmora.reference_chunk_size;

SELECT * FROM reference_parts() ORDER BY 1, 2;
SELECT name, length, records FROM reference_list();
-- A reference's length and tree bytes are its parts': on one server the
-- length of the one tree's text.
SELECT r.name, r.length = w.length AS samelength, r.tree IS NULL AS inparts,
       r.treebytes = (SELECT sum(p.treebytes) FROM reference_parts() AS p WHERE p.reference = r.name)
         AS treebytes,
       r.spans[2] AS span2, r.spans[3] AS span3
FROM seqmora_reference AS r, seqmora_reference AS w
WHERE w.name = 'whole' ORDER BY r.name;

-- Queries: pieces of several records, one mutated, reverse complemented
-- and with n; the reference's whole text; pieces of the planted records.
CREATE TEMP TABLE queries (q integer, seq text);
INSERT INTO queries
SELECT 1, overlay(substr(r1, 40, 100) PLACING 'g' FROM 50) || substr(r4, 10, 150)
          || revcomp(substr(r7, 100, 120)) || substr(r3, 1, 60) || 'nnnn' || substr(r6, 1, 90)
FROM (SELECT max(seq) FILTER (WHERE k = 1) AS r1, max(seq) FILTER (WHERE k = 3) AS r3,
             max(seq) FILTER (WHERE k = 4) AS r4, max(seq) FILTER (WHERE k = 6) AS r6,
             max(seq) FILTER (WHERE k = 7) AS r7 FROM records) AS r;
INSERT INTO queries SELECT 2, string_agg(seq, 'n' ORDER BY k) FROM records;
INSERT INTO queries
SELECT 3, pg_temp.bases('q3', 40) || substr(seq, 20, 150) || pg_temp.bases('q3b', 40)
FROM records WHERE k = 5;

-- The rows of a search as text, or its SQLSTATE.
CREATE FUNCTION pg_temp.found(ref text, query text, kind text, strands text, acgtonly boolean)
RETURNS SETOF text LANGUAGE plpgsql AS $$
BEGIN
  RETURN QUERY
  SELECT concat_ws(' ', m.record, m.strand, m.length, m.refpos, m.querypos)
  FROM reference_matches(ref, query, kind, strands, 15, acgtonly) AS m;
EXCEPTION WHEN OTHERS THEN
  RETURN QUERY SELECT SQLSTATE;
END $$;

-- Every kind, choice of strands and acgtonly over the three queries:
-- rows of the one tree, and rows of each reference in parts missing
-- from them or in excess, as multisets. MUM kinds over all symbols are
-- refused for several records, in parts as in one tree.
CREATE TEMP VIEW comparison AS
SELECT c.ref, k.kind, s.strands, a.acgtonly,
       sum((SELECT count(*) FROM pg_temp.found('whole', q.seq, k.kind, s.strands, a.acgtonly) AS f
            WHERE f <> '0A000')) AS rows,
       string_agg(DISTINCT (SELECT f FROM pg_temp.found('whole', q.seq, k.kind, s.strands,
                                                        a.acgtonly) AS f WHERE f = '0A000'), ',')
         AS refused,
       sum((SELECT count(*) FROM (SELECT pg_temp.found('whole', q.seq, k.kind, s.strands, a.acgtonly)
                                  EXCEPT ALL
                                  SELECT pg_temp.found(c.ref, q.seq, k.kind, s.strands, a.acgtonly)) AS d))
         AS missing,
       sum((SELECT count(*) FROM (SELECT pg_temp.found(c.ref, q.seq, k.kind, s.strands, a.acgtonly)
                                  EXCEPT ALL
                                  SELECT pg_temp.found('whole', q.seq, k.kind, s.strands, a.acgtonly)) AS d))
         AS extra
FROM (VALUES ('parts'), ('appended')) AS c(ref), queries AS q,
     (VALUES ('maxmatch'), ('mumcand'), ('mum')) AS k(kind),
     (VALUES ('forward'), ('reverse'), ('both')) AS s(strands),
     (VALUES (true), (false)) AS a(acgtonly)
GROUP BY 1, 2, 3, 4;
SELECT ref, kind, strands, acgtonly, rows > 0 AS rows, refused, missing, extra
FROM comparison ORDER BY 1, 2, 3, 4;

-- The planted pieces make MUM candidates and MUMs of one part that
-- another part holds: each part searched alone (a tree of its records)
-- finds rows the reference drops.
SELECT k.kind, sum(own.rows) > sum(kept.rows) AS dropped, sum(kept.rows) > 0 AS kept
FROM queries AS q, (VALUES ('mumcand'), ('mum')) AS k(kind),
     LATERAL (SELECT count(*) AS rows
              FROM seqmora_reference AS r
              JOIN seqmora_reference_part AS p ON p.reference = r.id,
              LATERAL (SELECT stree_build_agg(d.seq ORDER BY d.k) AS tree,
                              stree_spans_agg(d.seq ORDER BY d.k) AS spans
                       FROM records AS d
                       WHERE d.name = ANY (r.records[p.firstrecord:p.firstrecord + p.records - 1])) AS t,
              LATERAL stree_matches(t.tree, t.spans, q.seq, k.kind, 'both', 15, true) AS m
              WHERE r.name = 'parts') AS own,
     LATERAL (SELECT count(*) AS rows
              FROM reference_matches('parts', q.seq, k.kind, 'both', 15, true)) AS kept
GROUP BY 1 ORDER BY 1;

-- reference_part_matches gives the same rows with the part holding each
-- record, by part; a reference not held here has no row.
SELECT count(*) AS rows,
       count(*) FILTER (WHERE NOT EXISTS (
         SELECT FROM seqmora_reference AS r JOIN seqmora_reference_part AS p ON p.reference = r.id
         WHERE r.name = 'parts' AND p.part = m.part
           AND m.record = ANY (r.records[p.firstrecord:p.firstrecord + p.records - 1]))) AS misplaced,
       count(*) FILTER (WHERE m.part < m.before) AS unordered
FROM queries AS q,
     LATERAL (SELECT x.*, lag(x.part, 1, 0) OVER (ORDER BY x.i) AS before
              FROM reference_part_matches('parts', q.seq, 'maxmatch', 'both', 15)
                   WITH ORDINALITY AS x(part, record, strand, length, refpos, querypos, i)) AS m;
SELECT (SELECT count(*) FROM (SELECT record, strand, length, refpos, querypos
                              FROM reference_part_matches('parts', q.seq, 'mum', 'both', 15)
                              EXCEPT ALL
                              SELECT record, strand, length, refpos, querypos
                              FROM reference_matches('parts', q.seq, 'mum', 'both', 15)) AS d) AS differ,
       (SELECT count(*) FROM reference_part_matches('nosuch', q.seq)) AS nosuch
FROM queries AS q WHERE q.q = 1;
SELECT pg_temp.outcome($$SELECT * FROM reference_matches('nosuch', 'acgt')$$);

-- Parts placed one by one, out of order, as a proxy places them on a
-- shard: the rows of one tree of the same records; 23505 for a part
-- held already, 22023 for a negative part.
SELECT reference_add_part('placed', 1, ARRAY['r3'], ARRAY[seq]) FROM records WHERE k = 3;
SELECT reference_add_part('placed', 0, array_agg(name ORDER BY k), array_agg(seq ORDER BY k))
FROM records WHERE k IN (1, 2);
SELECT pg_temp.add('placedwhole', '{1,2,3}');
SELECT * FROM reference_parts() WHERE reference LIKE 'placed%' ORDER BY 1, 2;
SELECT records, spans, length FROM seqmora_reference WHERE name = 'placed';
SELECT k.kind,
       (SELECT count(*) FROM (SELECT pg_temp.found('placed', q.seq, k.kind, 'both', true)
                              EXCEPT ALL
                              SELECT pg_temp.found('placedwhole', q.seq, k.kind, 'both', true)) AS d)
       + (SELECT count(*) FROM (SELECT pg_temp.found('placedwhole', q.seq, k.kind, 'both', true)
                                EXCEPT ALL
                                SELECT pg_temp.found('placed', q.seq, k.kind, 'both', true)) AS d)
         AS differ,
       (SELECT count(*) FROM pg_temp.found('placed', q.seq, k.kind, 'both', true)) > 0 AS rows
FROM queries AS q, (VALUES ('maxmatch'), ('mumcand'), ('mum')) AS k(kind)
WHERE q.q = 2 ORDER BY 1;
SELECT pg_temp.outcome($$SELECT reference_add_part('placed', 1, ARRAY['x'], ARRAY['acgt'])$$);
SELECT pg_temp.outcome($$SELECT reference_add_part('placed', -1, ARRAY['x'], ARRAY['acgt'])$$);
SELECT pg_temp.outcome($$SELECT reference_add_part('placed', 2, ARRAY['x', 'y'], ARRAY['acgt'])$$);
SELECT pg_temp.outcome($$SELECT reference_append('placed', ARRAY['x'], ARRAY[''])$$);
SELECT pg_temp.outcome($$SELECT reference_add('parts', 'acgt')$$);
-- A part added to a reference held in its row moves that tree to part 0.
SELECT reference_add_part('placedwhole', 1, ARRAY['r8'], ARRAY['acgtacgtac']);
SELECT reference, part, records, length, chunked FROM reference_parts()
WHERE reference = 'placedwhole';
-- reference_drop_parts removes parts from a number on with their
-- records: 'placedwhole' is its first tree again, as part 0, and gives
-- the rows of 'placed' (its records in two parts); from part 0 on, the
-- reference goes.
SELECT reference_drop_parts('placedwhole', 1) AS dropped, reference_drop_parts('placedwhole', 1) AS again;
SELECT records, spans, length FROM seqmora_reference WHERE name = 'placedwhole';
SELECT k.kind,
       (SELECT count(*) FROM (SELECT pg_temp.found('placed', q.seq, k.kind, 'both', true)
                              EXCEPT ALL
                              SELECT pg_temp.found('placedwhole', q.seq, k.kind, 'both', true)) AS d)
       + (SELECT count(*) FROM (SELECT pg_temp.found('placedwhole', q.seq, k.kind, 'both', true)
                                EXCEPT ALL
                                SELECT pg_temp.found('placed', q.seq, k.kind, 'both', true)) AS d)
         AS differ
FROM queries AS q, (VALUES ('maxmatch'), ('mum')) AS k(kind)
WHERE q.q = 2 ORDER BY 1;
SELECT reference_add_part('dropped', 0, ARRAY['a'], ARRAY['acgtacgt']),
       reference_add_part('dropped', 1, ARRAY['b'], ARRAY['ttgacc']);
SELECT reference_drop_parts('dropped', 0) AS dropped;
SELECT count(*) AS held FROM seqmora_reference WHERE name = 'dropped';

-- The existence test the proxy sends its MUM rows to: rows 1 and 3 (a
-- piece of r1, part 0, said found by part 1; the same on the reverse
-- strand) occur in another part; row 2 (the same piece from part 0) and
-- row 4 (part 1's r3, which part 0 lacks) do not; row 5 names a
-- reference not held here.
SELECT substr(seq, 20, 40) AS piece FROM records WHERE k = 1 \gset
SELECT reference_elsewhere(ARRAY[:'piece', revcomp(:'piece'), (SELECT seq FROM records WHERE k = 3)],
                           ARRAY[1, 1, 2, 3, 1], ARRAY['placed', 'placed', 'placed', 'placed', 'nosuch'],
                           ARRAY[1, 0, 1, 1, 1], ARRAY['+', '+', '-', '+', '+'],
                           ARRAY[1, 1, 1, 160, 1], ARRAY[40, 40, 40, 30, 40]) AS found;
SELECT pg_temp.outcome(c.call)
FROM (VALUES ($$SELECT reference_elsewhere(ARRAY['acgt'], ARRAY[1, 1], ARRAY['placed'], ARRAY[0],
                                           ARRAY['+'], ARRAY[1], ARRAY[4])$$),
             ($$SELECT reference_elsewhere(ARRAY['acgt'], ARRAY[2], ARRAY['placed'], ARRAY[0],
                                           ARRAY['+'], ARRAY[1], ARRAY[4])$$),
             ($$SELECT reference_elsewhere(ARRAY['acgt'], ARRAY[1], ARRAY['placed'], ARRAY[0],
                                           ARRAY['+'], ARRAY[2], ARRAY[4])$$),
             ($$SELECT reference_elsewhere(ARRAY['acgt'], ARRAY[1], ARRAY['placed'], ARRAY[0],
                                           ARRAY['x'], ARRAY[1], ARRAY[4])$$),
             ($$SELECT reference_elsewhere(ARRAY['acgt'], ARRAY[1], ARRAY[NULL], ARRAY[0],
                                           ARRAY['+'], ARRAY[1], ARRAY[4])$$)) AS c(call);

-- reference_part_search: the rows of reference_search over every
-- reference held, each with its part.
SELECT k.kind,
       (SELECT count(*) FROM reference_part_search(q.seqs, k.kind, 'both', 15)) AS rows,
       (SELECT count(*) FROM (SELECT query, reference, record, strand, length, refpos, querypos
                              FROM reference_part_search(q.seqs, k.kind, 'both', 15)
                              EXCEPT ALL
                              SELECT * FROM reference_search(q.seqs, k.kind, 'both', 15)) AS d)
       + (SELECT count(*) FROM (SELECT * FROM reference_search(q.seqs, k.kind, 'both', 15)
                                EXCEPT ALL
                                SELECT query, reference, record, strand, length, refpos, querypos
                                FROM reference_part_search(q.seqs, k.kind, 'both', 15)) AS d)
         AS differ
FROM (SELECT array_agg(seq ORDER BY q) AS seqs FROM queries) AS q,
     (VALUES ('maxmatch'), ('mum')) AS k(kind) ORDER BY 1;

-- Dropped with its parts and chunks; false the second time.
SELECT reference_drop('parts'), reference_drop('parts');
SELECT (SELECT count(*) FROM seqmora_reference_part AS p
        WHERE NOT EXISTS (SELECT FROM seqmora_reference AS r WHERE r.id = p.reference)) AS parts,
       (SELECT count(*) FROM seqmora_reference_chunk AS c
        WHERE NOT EXISTS (SELECT FROM seqmora_reference_part AS p WHERE p.id = c.part)) AS chunks,
       (SELECT count(*) FROM reference_parts() WHERE reference = 'parts') AS listed;

-- Maximal matches stream: LIMIT 1 in a new session reads the first
-- part's tree alone; the whole search reads them all.
SELECT seq AS wholetext FROM queries WHERE q = 2 \gset
\c
SELECT reference_matches('appended', :'wholetext', 'maxmatch', 'forward', 15) IS NOT NULL AS first
LIMIT 1;
SELECT count(*) AS cached FROM stree_cache_info();
SELECT count(*) > 0 AS rows FROM reference_matches('appended', :'wholetext', 'maxmatch', 'forward', 15);
SELECT count(*) AS cached FROM stree_cache_info();
DELETE FROM seqmora_reference;
