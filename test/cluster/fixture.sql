-- A tiny reference collection for the cluster tests, made on the proxy:
-- 8 random sequences, a mutated copy of each (three of them cut into
-- records), one with a piece twice so that maximal matches differ from
-- MUM candidates, and queries made of their pieces on both strands, one
-- with a piece twice so that true MUMs differ from MUM candidates.
SELECT setseed(0.25);
CREATE TABLE base AS
SELECT k, (SELECT string_agg(substr('acgt', 1 + (random() * 3.999)::integer, 1), '')
           FROM generate_series(1, 600 + 50 * k)) AS seq
FROM generate_series(1, 8) AS k;
CREATE TABLE mutated AS
SELECT k, (SELECT string_agg(CASE WHEN random() < 0.03 THEN substr('acgt', 1 + (random() * 3.999)::integer, 1)
                                  ELSE substr(seq, i, 1) END, '' ORDER BY i)
           FROM generate_series(1, length(seq)) AS i) AS seq
FROM base;
CREATE TABLE fixture_refs (name text, records text[], seqs text[]);
INSERT INTO fixture_refs
SELECT format('ref%s', k), ARRAY[format('ref%s', k)], ARRAY[seq] FROM base;
INSERT INTO fixture_refs
SELECT format('copy%s', k), ARRAY[format('copy%s', k)], ARRAY[seq] FROM mutated WHERE k > 3;
INSERT INTO fixture_refs
SELECT format('copy%s', k), ARRAY['first', 'second', 'third'],
       ARRAY[substr(seq, 1, 200), substr(seq, 201, 150), substr(seq, 351)]
FROM mutated WHERE k <= 3;
INSERT INTO fixture_refs
SELECT 'twice8', ARRAY['twice8'], ARRAY[seq || substr(seq, 1, 150)] FROM base WHERE k = 8;
CREATE TABLE fixture_queries AS
SELECT 1 AS id, substr(b1.seq, 100, 300) || revcomp(substr(b2.seq, 180, 300)) || substr(m3.seq, 1, 260) AS seq
FROM base b1, base b2, mutated m3 WHERE b1.k = 1 AND b2.k = 2 AND m3.k = 3
UNION ALL
SELECT 2, revcomp(m4.seq) || substr(b5.seq, 300, 200)
FROM mutated m4, base b5 WHERE m4.k = 4 AND b5.k = 5
UNION ALL
SELECT 3, substr(b6.seq, 50, 100) || 'ttt' || substr(b6.seq, 50, 100) || revcomp(substr(b7.seq, 1, 300))
          || substr(b8.seq, 20, 100)
FROM base b6, base b7, base b8 WHERE b6.k = 6 AND b7.k = 7 AND b8.k = 8;

-- Every reference on the shards through the proxy, and all of them here.
SELECT count(seqmora_proxy.reference_add(name, records, seqs)) FROM fixture_refs;
SELECT count(public.reference_add(name, records, seqs)) FROM fixture_refs;

