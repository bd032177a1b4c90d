-- The references a shard holds: adding, listing, searching and counting
-- on one server.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/outcome.psql

-- The table is dumped with the extension's objects.
SELECT extconfig::regclass[] FROM pg_extension WHERE extname = 'seqmora';

-- One reference of one record and one of three, the lengths counting
-- the separators.
CREATE TEMP TABLE recs (reference text, record text, seq text);
INSERT INTO recs VALUES
  ('one', 'one', 'acgtacgttgcaggcattacgatcgatcgggatccatg'),
  ('three', 'x', 'ttgcaggcattacgat'),
  ('three', 'y', 'gggatccatgacgtacgt'),
  ('three', 'z', 'catgcatgccaatt');
SELECT reference_add('one', 'acgtacgttgcaggcattacgatcgatcgggatccatg');
SELECT reference_add('three', array_agg(record ORDER BY record), array_agg(seq ORDER BY record))
FROM recs WHERE reference = 'three';
SELECT * FROM reference_list();

-- Rows of a query with pieces of both on both strands.
SELECT * FROM reference_search('ttgcaggcatt' || revcomp('gggatccatg') || 'ccaatt', 'maxmatch', 'both', 6);

-- Every row of every kind and choice of strands is a match in its record:
-- the reverse complement of the query bases for a reverse row.
CREATE TEMP TABLE query AS SELECT 'acgtacgtcatgcatgccgatcgatcggg' || revcomp('tacgatcgatcggg') AS seq;
SELECT kind, strands, count(*) AS rows,
       count(*) FILTER (WHERE substr(r.seq, m.refpos, m.length)
                              <> CASE m.strand WHEN '+' THEN substr(q.seq, m.querypos, m.length)
                                               ELSE revcomp(substr(q.seq, m.querypos, m.length)) END) AS wrong
FROM query AS q,
     (VALUES ('maxmatch'), ('mumcand'), ('mum')) AS k(kind),
     (VALUES ('forward'), ('reverse'), ('both')) AS s(strands),
     LATERAL reference_search(q.seq, kind, strands, 4) AS m
JOIN recs AS r ON r.reference = m.reference AND r.record = m.record
GROUP BY 1, 2 ORDER BY 1, 2;

-- Counts per reference equal the rows of the search, zero included.
SELECT c.reference, c.hits,
       (SELECT count(*) FROM reference_search(q.seq, 'mumcand', 'reverse', 4) AS m
        WHERE m.reference = c.reference) AS rows
FROM query AS q, LATERAL reference_count(q.seq, 'mumcand', 'reverse', 4) AS c;
SELECT * FROM reference_count('gggggggggggg', 'mum', 'both', 4);

-- A match never crosses a record's end: 'ttgcaggcattacgat' ends record x,
-- and gggatccatg starts y; the run of n matches the reference withn only
-- without acgtonly, and a MUM search of a tree of several records then
-- is refused.
SELECT reference_add('withn', 'ttttnnnnnnnnaaaa');
SELECT acgtonly, m.* FROM (VALUES (true), (false)) AS a(acgtonly),
     LATERAL reference_search('cattacgatnggggatccatgnnnnnnnn', 'maxmatch', 'forward', 6, acgtonly) AS m;
SELECT acgtonly, c.* FROM (VALUES (true), (false)) AS a(acgtonly),
     LATERAL reference_count('cattacgatnggggatccatgnnnnnnnn', 'maxmatch', 'both', 6, acgtonly) AS c
WHERE c.reference = 'withn';
DELETE FROM seqmora_reference WHERE name = 'withn';
SELECT pg_temp.outcome($$SELECT * FROM reference_search('acgtacgt', 'mum', 'both', 4, false)$$);
SELECT pg_temp.outcome($$SELECT * FROM reference_count('acgtacgt', 'mumcand', 'both', 4, false)$$);

-- Several queries at once: the rows of each alone, numbered.
SELECT (SELECT count(*) FROM reference_search(ARRAY[q.seq, 'ttgcaggcatt', q.seq], 'maxmatch', 'both', 5)) =
       2 * (SELECT count(*) FROM reference_search(q.seq, 'maxmatch', 'both', 5))
       + (SELECT count(*) FROM reference_search('ttgcaggcatt', 'maxmatch', 'both', 5)) AS same
FROM query AS q;

-- Errors.
SELECT pg_temp.outcome($$SELECT reference_add('one', 'acgt')$$);
SELECT pg_temp.outcome($$SELECT reference_add('two', ARRAY['a'], ARRAY['acgt', 'acgt'])$$);
SELECT pg_temp.outcome($$SELECT reference_add('two', '{}'::text[], '{}'::text[])$$);
SELECT pg_temp.outcome($$SELECT reference_add('two', 'acgu')$$);
-- An empty or a NULL record is refused as the aggregates refuse it, and
-- nothing is stored: the searches go on.
SELECT pg_temp.outcome($$SELECT reference_add('two', ARRAY['a', 'b'], ARRAY['acgt', ''])$$);
SELECT pg_temp.outcome($$SELECT reference_add('two', ARRAY['a', 'b'], ARRAY[NULL, 'acgt'])$$);
SELECT pg_temp.outcome($$SELECT reference_add('two', '')$$);
SELECT count(*) AS stored FROM seqmora_reference WHERE name = 'two';
SELECT * FROM reference_count('acgtacgt', 'maxmatch', 'forward', 8);
SELECT pg_temp.outcome($$SELECT * FROM reference_search('acgt', 'exact')$$);
SELECT pg_temp.outcome($$SELECT * FROM reference_count('acgt', 'maxmatch', 'minus')$$);

DELETE FROM seqmora_reference;
