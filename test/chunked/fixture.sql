-- References for the chunked-reference suite: 'small' of two records
-- and 'swap' in chunks of 8 kB, 'multi' of three records in three
-- chunked parts, and the two texts 'swap' alternates between; 'big' (4
-- million bases) is built by the tests.
CREATE EXTENSION seqmora;
CREATE TABLE texts (name text PRIMARY KEY, seq text);
INSERT INTO texts
SELECT 'text' || k, string_agg(translate(md5(k || ':' || i), '0123456789abcdef', 'acgtacgtacgtacgt'), '' ORDER BY i)
FROM generate_series(1, 2) AS k, generate_series(1, 600) AS i GROUP BY k;
INSERT INTO texts
SELECT 'big', string_agg(translate(md5('big' || i), '0123456789abcdef', 'acgtacgtacgtacgt'), '' ORDER BY i)
FROM generate_series(1, 125000) AS i;
-- A query with two pieces of the first text and one of the second.
CREATE TABLE query AS
SELECT substr(a.seq, 100, 3000) || substr(a.seq, 8000, 1000) || revcomp(substr(b.seq, 5000, 3000)) AS seq
FROM texts AS a, texts AS b WHERE a.name = 'text1' AND b.name = 'text2';
SET seqmora.reference_chunk_size = '8kB';
SET seqmora.reference_value_limit = '8kB';
SELECT reference_add('small', ARRAY['a', 'b'], ARRAY[substr(seq, 1, 5000), substr(seq, 5001)])
FROM texts WHERE name = 'text1';
SELECT reference_add('swap', seq) FROM texts WHERE name = 'text1';
SET seqmora.reference_part_limit = '6kB';
SELECT reference_add('multi', ARRAY['a', 'b', 'c'],
                     ARRAY[substr(a.seq, 1, 5000), substr(a.seq, 5001, 5000), substr(b.seq, 1, 8000)])
FROM texts AS a, texts AS b WHERE a.name = 'text1' AND b.name = 'text2';
