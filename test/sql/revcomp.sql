-- Reverse and reverse complement of nucleotide sequences.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

-- Worked cases in both modes, a NULL flag meaning complement; upper-case
-- codes complement to upper-case partners, other bytes become n.
SELECT seq, flag, revcomp(seq, flag) AS result, revcomp(seq, flag) = expected AS ok
FROM (VALUES
  ('aacgt', true, 'acgtt'),
  ('aacgt', NULL, 'acgtt'),
  ('aacgt', false, 'tgcaa'),
  ('AcGu', true, 'nCgT'),
  ('ACGTn', true, 'nACGT'),
  ('ABCDGHKMNRSTVWY', true, 'RWBASYNKMDCHGVT'),
  ('U-xX', true, 'nnnn'),
  ('AcGu', false, 'uGcA'),
  ('nsw', true, 'wsn'),
  ('abcdghkmnrstvwy', true, 'rwbasynkmdchgvt'),
  ('acgt-x 9.', true, 'nnnnnacgt'),
  ('', true, ''),
  ('', false, '')
) AS c(seq, flag, expected);

-- The one-argument form complements.
SELECT revcomp('aacgt');

-- A NULL sequence gives NULL whatever the flag.
SELECT revcomp(NULL, true) IS NULL AS t, revcomp(NULL, false) IS NULL AS f,
       revcomp(NULL, NULL) IS NULL AS n, revcomp(NULL) IS NULL AS one;

-- Complementing twice gives the sequence back on the whole alphabet.
SELECT revcomp(revcomp(s)) = s AS ok
FROM (SELECT string_agg(substr('abcdghkmnrstvwy', (i * 7) % 15 + 1, 1), '') AS s
      FROM generate_series(1, 5000) AS i) AS t;

-- Values held compressed inline, compressed out of line, out of line
-- uncompressed and with a short header answer as plain values would.
CREATE TABLE seqs (kind text, extended text, external text);
ALTER TABLE seqs ALTER COLUMN external SET STORAGE external;
INSERT INTO seqs
SELECT kind, s, s FROM (VALUES
  ('repetitive', repeat('acgtnacggt', 4000)),
  ('random', (SELECT translate(string_agg(md5(i::text), ''), '0123456789abcdef', 'acgtacgtacgtacgt')
              FROM generate_series(1, 3000) AS i)),
  ('short', 'aacgtr')
) AS v(kind, s);
SELECT kind, octet_length(extended) AS len,
       pg_column_compression(extended) AS extended_c,
       pg_column_size(extended) < 2000 AS extended_inline,
       pg_column_compression(external) AS external_c
FROM seqs ORDER BY kind;
SELECT pg_relation_size(reltoastrelid) > 0 AS toasted FROM pg_class WHERE relname = 'seqs';
-- The oracle: SQL's translate and reverse.
SELECT kind,
       revcomp(extended) = reverse(translate(extended, 'abcdghkmnrstvwy', 'tvghcdmknysabwr')) AS complement_ok,
       revcomp(external) = revcomp(extended) AS external_ok,
       revcomp(extended, false) = reverse(extended) AS reverse_ok,
       revcomp(external, false) = reverse(extended) AS external_reverse_ok,
       octet_length(revcomp(external)) = octet_length(extended) AS same_length
FROM seqs ORDER BY kind;
SELECT kind, revcomp(external, NULL) FROM seqs WHERE kind = 'short';
DROP TABLE seqs;

-- Reverse-only mode keeps multi-byte characters whole; complement mode
-- turns each of their bytes into n.
SELECT s, revcomp(s, false) AS reversed, revcomp(s, false) = reverse(s) AS ok,
       revcomp(s) AS complemented, octet_length(revcomp(s)) = octet_length(s) AS same_length
FROM (VALUES ('ac€g'), ('ñandú'), ('a𝄞t'), ('€')) AS v(s);
SELECT revcomp(revcomp(s, false), false) = s AS ok
FROM (SELECT repeat('aç€𝄞t', 3000) AS s) AS t;

-- Declared non-strict, immutable and parallel safe.
SELECT proisstrict, provolatile, proparallel
FROM pg_proc WHERE oid = 'revcomp(text, boolean)'::regprocedure;
