-- References whose trees are stored in chunks: stored byte for byte as
-- the one value of the same tree, and searched with exactly its rows,
-- for every kind, choice of strands and acgtonly, through the backend
-- cache and private copies; a replaced reference is searched anew and
-- leaves no chunk behind. A tree within the value limit stays in one
-- value, however small the chunks; rows come one per call.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/outcome.psql

-- A random text, a repetitive one and three records with runs of n and
-- a piece in common.
SELECT setseed(0.25);
CREATE TEMP TABLE texts (reference text, k integer, record text, seq text);
INSERT INTO texts
SELECT 'random', 1, 'chr1', string_agg(substr('acgt', 1 + floor(random() * 4)::integer, 1), '')
FROM generate_series(1, 3000);
INSERT INTO texts VALUES ('repeats', 1, 'chr1', repeat('acgtacgtta', 40) || repeat('a', 100));
INSERT INTO texts
SELECT 'records', g.k, 'r' || g.k,
       CASE g.k WHEN 1 THEN substr(t.seq, 1, 300) || 'nnnnn' || substr(t.seq, 301, 300)
              WHEN 2 THEN repeat('acg', 100)
              ELSE substr(t.seq, 200, 250) || revcomp(substr(t.seq, 1, 200)) END
FROM texts AS t, generate_series(1, 3) AS g(k) WHERE t.reference = 'random';

-- Below a value limit of 1 kB trees are chunked: chunks of 8 kB are
-- stored out of line, of 1 kB in line. At the default limit a tree
-- larger than a chunk is stored in one value.
CREATE FUNCTION pg_temp.addref(ref text, name text DEFAULT NULL) RETURNS integer
LANGUAGE sql AS $$
  SELECT reference_add(coalesce(name, ref), array_agg(record ORDER BY k), array_agg(seq ORDER BY k))
  FROM texts WHERE reference = ref
$$;
SET seqmora.reference_value_limit = '1kB';
SET seqmora.reference_chunk_size = '8kB';
SELECT pg_temp.addref('random');
SET seqmora.reference_chunk_size = '1kB';
SELECT pg_temp.addref('repeats'), pg_temp.addref('records');
RESET seqmora.reference_value_limit;
SELECT pg_temp.addref('random', 'onevalue');
RESET seqmora.reference_chunk_size;

-- The chunks joined are the bytes of the value of the same tree; the
-- tree of one value has no chunk.
CREATE TEMP VIEW referencechunks AS
SELECT p.reference, c.* FROM seqmora_reference_part AS p JOIN seqmora_reference_chunk AS c ON c.part = p.id;
SELECT r.name, r.tree IS NULL AS chunked, r.treebytes > 8192 AS overchunk, r.length,
       (SELECT count(*) FROM referencechunks AS c WHERE c.reference = r.id) AS chunks,
       r.treebytes = octet_length(stree_send(b.tree)) + 4 AS treebytes,
       coalesce((SELECT string_agg(c.bytes, ''::bytea ORDER BY c.chunk)
                 FROM referencechunks AS c WHERE c.reference = r.id),
                stree_send(r.tree)) = stree_send(b.tree) AS samebytes
FROM seqmora_reference AS r,
     LATERAL (SELECT stree_build_agg(t.seq ORDER BY t.k) AS tree FROM texts AS t
              WHERE t.reference = CASE r.name WHEN 'onevalue' THEN 'random' ELSE r.name END) AS b
ORDER BY r.name;

-- A query of pieces of each text, mutated, reverse complemented and
-- with n.
CREATE TEMP TABLE queries AS
SELECT reference,
       overlay(substr(seq, 40, 300) PLACING 'g' FROM 90) || revcomp(substr(seq, 500, 200)) ||
       'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn' || substr(seq, 600, 120) || 'ttttacgtacgtta' AS seq
FROM (SELECT reference, string_agg(seq, 'n' ORDER BY k) AS seq FROM texts GROUP BY 1) AS t;
INSERT INTO queries SELECT 'onevalue', seq FROM queries WHERE reference = 'random';

-- The rows of a search of reference ref, or its SQLSTATE.
CREATE FUNCTION pg_temp.found(ref text, query text, kind text, strands text, minlength integer,
                              acgtonly boolean) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE rows text;
BEGIN
  SELECT coalesce(string_agg(concat_ws(' ', m.reference, m.record, m.strand, m.length, m.refpos,
                                       m.querypos), ',' ORDER BY m.i), '')
  INTO rows
  FROM reference_matches(ref, query, kind, strands, minlength, acgtonly)
       WITH ORDINALITY AS m(reference, record, strand, length, refpos, querypos, i);
  RETURN rows;
EXCEPTION WHEN OTHERS THEN
  RETURN SQLSTATE;
END $$;

-- The same rows from stree_matches over the tree built here.
CREATE FUNCTION pg_temp.expected(ref text, query text, kind text, strands text, minlength integer,
                                 acgtonly boolean) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE rows text;
BEGIN
  SELECT coalesce(string_agg(concat_ws(' ', ref, b.names[m.record], m.strand, m.length, m.refpos,
                                       m.querypos), ',' ORDER BY m.i), '')
  INTO rows
  FROM (SELECT stree_build_agg(seq ORDER BY k) AS tree, stree_spans_agg(seq ORDER BY k) AS spans,
               array_agg(record ORDER BY k) AS names
        FROM texts WHERE reference = CASE ref WHEN 'onevalue' THEN 'random' ELSE ref END) AS b,
       stree_matches(b.tree, b.spans, query, kind, strands, minlength, acgtonly)
       WITH ORDINALITY AS m(strand, length, refpos, querypos, record, i);
  RETURN rows;
EXCEPTION WHEN OTHERS THEN
  RETURN SQLSTATE;
END $$;

-- Every kind, choice of strands and acgtonly: how many searches differ,
-- how many rows they found, how many were refused (MUMs of several
-- records over all symbols, as for one value) and how many failed
-- otherwise.
CREATE TEMP VIEW comparison AS
SELECT q.reference, count(*) FILTER (WHERE f.rows <> e.rows) AS differing,
       sum(CASE WHEN f.rows IN ('', '0A000') THEN 0
                ELSE array_length(string_to_array(f.rows, ','), 1) END) AS rows,
       count(*) FILTER (WHERE f.rows = '0A000') AS refused,
       count(*) FILTER (WHERE f.rows ~ '^[0-9A-Z]{5}$' AND f.rows <> '0A000') AS failed
FROM queries AS q,
     (VALUES ('maxmatch'), ('mumcand'), ('mum')) AS k(kind),
     (VALUES ('forward'), ('reverse'), ('both')) AS s(strands),
     (VALUES (true), (false)) AS a(acgtonly),
     LATERAL (SELECT pg_temp.found(q.reference, q.seq, k.kind, s.strands, 12, a.acgtonly) AS rows) AS f,
     LATERAL (SELECT pg_temp.expected(q.reference, q.seq, k.kind, s.strands, 12, a.acgtonly) AS rows) AS e
GROUP BY 1 ORDER BY 1;

-- Through the backend cache, twice (the second from the cache), and in
-- private copies.
SELECT * FROM comparison;
SELECT * FROM comparison;
SELECT count(*) > 0 AS cached FROM stree_cache_info() WHERE place <> 'private';
SET seqmora.tree_cache_size = 0;
SELECT * FROM comparison;
RESET seqmora.tree_cache_size;

-- The one value is where the searches over a reference's tree find it.
SELECT k.kind,
       (SELECT coalesce(string_agg(concat_ws(' ', r.name, r.records[m.record], m.strand, m.length,
                                             m.refpos, m.querypos), ',' ORDER BY m.i), '')
        FROM seqmora_reference AS r,
             stree_matches(r.tree, r.spans, q.seq, k.kind, 'both', 12, true)
             WITH ORDINALITY AS m(strand, length, refpos, querypos, record, i)
        WHERE r.name = 'onevalue') = pg_temp.expected('onevalue', q.seq, k.kind, 'both', 12, true)
         AS same,
       (SELECT count(*) FROM seqmora_reference AS r,
                             stree_matches(r.tree, r.spans, q.seq, k.kind, 'both', 12, true)
        WHERE r.name = 'onevalue') AS rows
FROM queries AS q, (VALUES ('maxmatch'), ('mumcand')) AS k(kind)
WHERE q.reference = 'onevalue';

-- Rows come one per call: LIMIT ends a search at its first row, before
-- a long query's progress reaches its first tenth; a cursor holds the
-- tree between fetches and lets it go when closed or when its
-- transaction fails.
CREATE TEMP TABLE longquery AS
SELECT repeat(substr(seq, 1, 500), 250) AS seq FROM texts WHERE reference = 'random';
SET seqmora.progress = on;
SELECT reference_matches('random', seq, 'maxmatch', 'forward', 12) FROM longquery LIMIT 1;
SELECT count(*) FROM (SELECT reference_matches('records', seq, 'maxmatch', 'forward', 12)
                      FROM longquery LIMIT 3) AS m;
RESET seqmora.progress;
CREATE VIEW pg_temp.pins AS
SELECT coalesce(sum(pins), 0) AS pins FROM stree_cache_info();
BEGIN;
DECLARE matches CURSOR FOR
SELECT reference_matches('random', seq, 'maxmatch', 'forward', 12) FROM longquery;
FETCH 2 FROM matches;
SELECT pins > 0 AS held FROM pg_temp.pins;
CLOSE matches;
SELECT pins FROM pg_temp.pins;
DECLARE matches CURSOR FOR
SELECT reference_matches('records', seq, 'maxmatch', 'forward', 12) FROM longquery;
FETCH 1 FROM matches;
SELECT 1 / 0;
ROLLBACK;
SELECT pins FROM pg_temp.pins;

-- The searches of every reference read chunked trees too.
SELECT c.reference, c.hits,
       (SELECT count(*) FROM reference_matches(c.reference, q.seq, 'maxmatch', 'both', 12)) AS rows
FROM queries AS q, LATERAL reference_count(q.seq, 'maxmatch', 'both', 12) AS c
WHERE q.reference = 'records';
SELECT m.query, m.reference, count(*)
FROM (SELECT array_agg(seq ORDER BY reference) AS seqs FROM queries
      WHERE reference IN ('random', 'repeats')) AS q,
     LATERAL reference_search(q.seqs, 'mumcand', 'both', 12) AS m
GROUP BY 1, 2 ORDER BY 1, 2;
SELECT * FROM reference_list();

-- Replaced in a transaction after its tree was cached, by a text whose
-- tree has the same shape and size, a reference is searched with its
-- new tree; the old one's chunks are gone.
SELECT p.id AS oldpart, r.treebytes AS oldbytes
FROM seqmora_reference AS r JOIN seqmora_reference_part AS p ON p.reference = r.id
WHERE r.name = 'repeats' \gset
BEGIN;
DELETE FROM seqmora_reference WHERE name = 'repeats';
UPDATE texts SET seq = translate(seq, 'acgt', 'tgca') WHERE reference = 'repeats';
SET LOCAL seqmora.reference_chunk_size = '1kB';
SET LOCAL seqmora.reference_value_limit = '1kB';
SELECT pg_temp.addref('repeats');
COMMIT;
SELECT count(*) AS oldchunks FROM seqmora_reference_chunk WHERE part = :oldpart;
SELECT treebytes = :oldbytes AS samesize FROM seqmora_reference WHERE name = 'repeats';
UPDATE queries SET seq = translate(seq, 'acgt', 'tgca') || seq WHERE reference = 'repeats';
SELECT * FROM comparison WHERE reference = 'repeats';
DELETE FROM seqmora_reference WHERE name = 'repeats';
SELECT count(*) AS chunks FROM seqmora_reference_chunk AS c
WHERE NOT EXISTS (SELECT FROM seqmora_reference_part AS p WHERE p.id = c.part);
SELECT count(*) AS parts FROM seqmora_reference_part AS p
WHERE NOT EXISTS (SELECT FROM seqmora_reference AS r WHERE r.id = p.reference);

-- Arguments are checked before the reference is looked up; records as
-- reference_add has always checked them; the chunk size and the value
-- limit are bounded.
SELECT pg_temp.outcome($$SELECT * FROM reference_matches('nosuch', 'acgt')$$);
SELECT pg_temp.outcome($$SELECT * FROM reference_matches('nosuch', 'acgt', 'mums')$$);
SELECT pg_temp.outcome($$SELECT * FROM reference_matches('random', 'acgt', minlength => 0)$$);
SELECT pg_temp.outcome($$SELECT * FROM reference_matches('random', 'acgu')$$);
SELECT pg_temp.outcome($$SELECT reference_add('x', ARRAY['a', 'b'], ARRAY['acgt', NULL])$$);
SELECT pg_temp.outcome($$SELECT reference_add('x', ARRAY['a', 'b'], ARRAY['acgt', ''])$$);
SELECT pg_temp.outcome($$SELECT reference_add('x', ARRAY['a'], ARRAY['acgt', 'a'])$$);
SELECT pg_temp.outcome($$SELECT reference_add('x', 'acgu')$$);
SELECT pg_temp.outcome($$SELECT reference_add('random', 'acgt')$$);
-- A record one base past the engine's limit, and records of one part
-- whose joined text is (the separator counted), are refused before the
-- build: nothing is stored.
SELECT pg_temp.outcome($$SELECT reference_add('huge', repeat('a', 536870909))$$);
SELECT pg_temp.outcome($$SELECT reference_add_part('huge', 0, ARRAY['r1', 'r2'],
                                                   ARRAY[repeat('a', 268435455), repeat('c', 268435454)])$$);
SELECT count(*) AS huge FROM seqmora_reference WHERE name = 'huge';
SELECT pg_temp.outcome($$SET seqmora.reference_chunk_size = '300MB'$$);
SELECT pg_temp.outcome($$SET seqmora.reference_value_limit = '2GB'$$);

-- Chunks are written by the reference functions alone, or by a superuser: a role
-- that may insert them can still only add references.
CREATE ROLE regress_chunk_writer;
GRANT SELECT, INSERT ON seqmora_reference, seqmora_reference_part, seqmora_reference_chunk
  TO regress_chunk_writer;
GRANT USAGE ON SEQUENCE seqmora_reference_id_seq TO regress_chunk_writer;
GRANT SELECT ON texts TO regress_chunk_writer;
SET ROLE regress_chunk_writer;
SET seqmora.reference_chunk_size = '1kB';
SET seqmora.reference_value_limit = '1kB';
SELECT reference_add('written', substr(seq, 1, 200)) FROM texts WHERE reference = 'random';
SELECT pg_temp.outcome($$INSERT INTO seqmora_reference_chunk
                         SELECT p.id, 99, '\x00' FROM seqmora_reference AS r
                         JOIN seqmora_reference_part AS p ON p.reference = r.id
                         WHERE r.name = 'written'$$);
RESET seqmora.reference_chunk_size;
RESET seqmora.reference_value_limit;
RESET ROLE;
SELECT count(*) AS chunks FROM referencechunks AS c
JOIN seqmora_reference AS r ON r.id = c.reference WHERE r.name = 'written';

DELETE FROM seqmora_reference;
DROP OWNED BY regress_chunk_writer;
DROP ROLE regress_chunk_writer;
