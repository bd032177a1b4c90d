-- A tiny reference collection for the cluster tests, made on the proxy:
-- 8 random sequences, a mutated copy of each (three of them cut into
-- records), one with a piece twice so that maximal matches differ from
-- MUM candidates, and queries made of their pieces on both strands, one
-- with a piece twice so that true MUMs differ from MUM candidates.
-- Through the proxy they are stored under a part limit of 500 bytes, so
-- that references of several records are in parts on several shards:
-- a genome of 12 random records, a repetitive one whose blocks recur in
-- records of other parts (on one tree they are not unique, in each part
-- they are), one made by an add and two appends, and one whose one
-- tree is in its row when two records are appended; one server holds
-- each as one tree.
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
CREATE TABLE block AS
SELECT k, (SELECT string_agg(substr('acgt', 1 + (random() * 3.999)::integer, 1), '')
           FROM generate_series(1, 120 + 10 * k)) AS seq
FROM generate_series(1, 5) AS k;
CREATE TABLE genome AS
SELECT k, (SELECT string_agg(substr('acgt', 1 + (random() * 3.999)::integer, 1), '')
           FROM generate_series(1, 100 + 25 * k)) AS seq
FROM generate_series(1, 12) AS k;
INSERT INTO fixture_refs
SELECT 'genome', array_agg(format('chr%s', k) ORDER BY k), array_agg(seq ORDER BY k) FROM genome;
-- Blocks 1 and 2 four and three times, block 3 on both strands, each
-- time in another record; records of 270 to 440 bases, a part each.
INSERT INTO fixture_refs
SELECT 'repeats', ARRAY['r1', 'r2', 'r3', 'r4', 'r5', 'r6'],
       ARRAY[b1.seq || b2.seq, b3.seq || b1.seq, b2.seq || b4.seq || b1.seq, b1.seq || b5.seq,
             revcomp(b3.seq) || b2.seq, b5.seq || b4.seq]
FROM block b1, block b2, block b3, block b4, block b5
WHERE b1.k = 1 AND b2.k = 2 AND b3.k = 3 AND b4.k = 4 AND b5.k = 5;
INSERT INTO fixture_refs
SELECT 'appended', array_agg(format('c%s', k) ORDER BY k), array_agg(seq ORDER BY k) FROM mutated;
INSERT INTO fixture_refs
SELECT 'grown', array_agg(format('g%s', k) ORDER BY k), array_agg(seq ORDER BY k) FROM genome WHERE k >= 10;
CREATE TABLE fixture_queries AS
SELECT 1 AS id, substr(b1.seq, 100, 300) || revcomp(substr(b2.seq, 180, 300)) || substr(m3.seq, 1, 260) AS seq
FROM base b1, base b2, mutated m3 WHERE b1.k = 1 AND b2.k = 2 AND m3.k = 3
UNION ALL
SELECT 2, revcomp(m4.seq) || substr(b5.seq, 300, 200)
FROM mutated m4, base b5 WHERE m4.k = 4 AND b5.k = 5
UNION ALL
SELECT 3, substr(b6.seq, 50, 100) || 'ttt' || substr(b6.seq, 50, 100) || revcomp(substr(b7.seq, 1, 300))
          || substr(b8.seq, 20, 100)
FROM base b6, base b7, base b8 WHERE b6.k = 6 AND b7.k = 7 AND b8.k = 8
UNION ALL
-- Pieces of the genome on both strands, one across two records joined
-- by n (which maximal matches of all symbols cut at the record's end),
-- and every block of the repetitive reference.
SELECT 4, substr(g2.seq, 20, 100) || revcomp(substr(g7.seq, 30, 200)) || right(g3.seq, 60) || 'n'
          || left(g4.seq, 60) || substr(g12.seq, 100, 250) || b1.seq || revcomp(b2.seq) || b3.seq
          || b4.seq || substr(b5.seq, 1, 80)
FROM genome g2, genome g3, genome g4, genome g7, genome g12, block b1, block b2, block b3, block b4, block b5
WHERE g2.k = 2 AND g3.k = 3 AND g4.k = 4 AND g7.k = 7 AND g12.k = 12
  AND b1.k = 1 AND b2.k = 2 AND b3.k = 3 AND b4.k = 4 AND b5.k = 5;

-- Every reference on the shards through the proxy, in parts of at most
-- 500 bytes ('appended' by an add of 3 records and appends of 3 and 2,
-- 'grown' by an add of 1 and an append of 2),
-- and all of them here, each as one tree.
SET seqmora.reference_part_limit = 500;
SELECT count(seqmora_proxy.reference_add(name, records, seqs)) FROM fixture_refs
WHERE name NOT IN ('appended', 'grown');
SELECT seqmora_proxy.reference_add(name, records[1:3], seqs[1:3]),
       seqmora_proxy.reference_append(name, records[4:6], seqs[4:6]),
       seqmora_proxy.reference_append(name, records[7:8], seqs[7:8])
FROM fixture_refs WHERE name = 'appended';
SELECT seqmora_proxy.reference_add(name, records[1:1], seqs[1:1]),
       seqmora_proxy.reference_append(name, records[2:3], seqs[2:3])
FROM fixture_refs WHERE name = 'grown';
RESET seqmora.reference_part_limit;
SELECT count(public.reference_add(name, records, seqs)) FROM fixture_refs;

