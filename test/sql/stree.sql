-- The stree type: building, stored layout, text and binary forms, casts,
-- pieces of the indexed sequence and the refusal of forged values.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

\i test/sql/outcome.psql

-- Little-endian word at a byte offset of a stored value (header
-- included) from its binary form, which lacks the 4-byte header.
CREATE FUNCTION pg_temp.word(b bytea, valueoffset int) RETURNS bigint
LANGUAGE sql AS $$
  SELECT get_byte(b, o) + get_byte(b, o + 1) * 256 + get_byte(b, o + 2) * 65536
         + get_byte(b, o + 3)::bigint * 16777216
  FROM (SELECT valueoffset - 4 AS o) AS s $$;

-- The binary form with w written at a byte offset of the stored value.
CREATE FUNCTION pg_temp.patch(b bytea, valueoffset int, w bytea) RETURNS bytea
LANGUAGE sql AS $$ SELECT overlay(b PLACING w FROM valueoffset - 3 FOR length(w)) $$;

-- Text form round trip, and a rebuild from it gives the same bytes.
SELECT s, s::stree::text = s AS roundtrip,
       stree_send(s::stree) = stree_send(stree_in(stree_out(s::stree))) AS rebuilt
FROM (VALUES ('a'), ('acgtacgt'), ('bdhkmnrstvwy'), ('nnnnnnnnnnnn')) AS v(s);

-- Stored sizes and offsets for lengths 1 to 5: the text at 132, zero
-- filler up to a word boundary, then leafarray (leaf 0's right brother
-- first); the size follows textlen and branchcapacity.
SELECT length(s) AS textlen, size, branchcapacity,
       size = 1164 + padded + 4 * (length(s) + branchcapacity) AS size_ok,
       substring(b FROM 129 + length(s) FOR padded - length(s)) AS filler,
       132 + padded AS leafoffset,
       to_hex(pg_temp.word(b, 132 + padded)) AS leafword0
FROM (SELECT s, b, octet_length(b) + 4 AS size,
             pg_temp.word(b, 4 + 4 * 24) AS branchcapacity,
             (length(s) + 3) / 4 * 4 AS padded
      FROM (VALUES ('a'), ('ac'), ('acg'), ('acgt'), ('acgta')) AS v(s),
           LATERAL (SELECT stree_send(s::stree)) AS t(b)) AS x
ORDER BY 1;

-- The stored record of acgtacgt: textlen, leafsinserted, branchwordsused,
-- newestdepth, openchain flag, branchcapacity; every other word zero.
SELECT k, pg_temp.word(stree_send('acgtacgt'), 4 + 4 * k) AS word
FROM generate_series(0, 31) AS k
WHERE k IN (0, 6, 11, 13, 21, 24) OR pg_temp.word(stree_send('acgtacgt'), 4 + 4 * k) <> 0
ORDER BY k;

-- Builders, casts and their errors.
SELECT statement, pg_temp.outcome(statement)
FROM (VALUES
  ('SELECT stree_build(''acgt'')'),
  ('SELECT ''acgt''::text::stree'),
  ('SELECT stree_in('''')'),
  ('SELECT ''''::stree'),
  ('SELECT stree_build(''ACGT'')'),
  ('SELECT ''acgu''::stree'),
  ('SELECT stree_build(''acg t'')'),
  ('SELECT stree_build(''acg'' || chr(233))'),
  ('SELECT stree_build(repeat(''acgtn'', 20000) || ''x'')')
) AS v(statement);

-- What the errors tell: the first offending byte (printable as it is,
-- any other as \xHH) and its 1-based position, or that the sequence is
-- empty; a hint for upper case. Sequences that become trees give 22P02,
-- search queries and piece bounds 22023.
CREATE FUNCTION pg_temp.diagnostics(statement text,
    OUT state text, OUT detail text, OUT hint text)
LANGUAGE plpgsql AS $$
BEGIN
  EXECUTE statement;
EXCEPTION WHEN OTHERS THEN
  GET STACKED DIAGNOSTICS state = RETURNED_SQLSTATE, detail = PG_EXCEPTION_DETAIL,
                          hint = PG_EXCEPTION_HINT;
END $$;
SELECT statement, d.*
FROM (VALUES
  ('SELECT stree_build('''')'),
  ('SELECT ''acgN''::stree'),
  ('SELECT stree_build(''acg'' || chr(233))'),
  ('SELECT stree_in(E''ac\tg'')'),
  ('SELECT ''acgt''::text::stree, ''ac-gt''::text::stree'),
  ('SELECT maxmatchcount(''acgt'', ''acgX'', false, 2, false)'),
  ('SELECT * FROM maxmatch(''acgt'', '''', true, 2)'),
  ('SELECT stree_subtext(''acgt'', 0, 2)')
) AS v(statement), pg_temp.diagnostics(statement) AS d;

-- The first offending byte of a long sequence, wherever it lies: at
-- either edge of a block of 64 bytes that the check reads at once, in
-- the tail after the last whole block, and before a second one.
SELECT at, d.detail
FROM (VALUES (1), (64), (65), (128), (129), (190), (200)) AS v(at),
     pg_temp.diagnostics(format('SELECT maxmatchcount(''acgt'', %L, false, 2, false)',
                                overlay(repeat('acgt', 50) PLACING 'X' FROM at) || 'Z')) AS d;

-- A long sequence builds, and reports nothing unless asked to.
SELECT length(stree_text(stree_build(repeat('acgt', 25000)))) AS textlen;

-- NULL in, NULL out.
SELECT stree_build(NULL) IS NULL AS build, stree_text(NULL) IS NULL AS text,
       stree_subtext('acgt', NULL, 1) IS NULL AS subtext;

-- Pieces of the sequence: clamped at the end, empty past it.
SELECT start, len, pg_temp.outcome(format('SELECT stree_subtext(''acgtacgtac'', %s, %s)', start, len)) AS outcome,
       CASE WHEN start > 0 AND len > 0 THEN stree_subtext('acgtacgtac', start, len) END AS piece
FROM (VALUES (1, 10), (3, 100), (10, 1), (11, 1), (12, 5), (2147483647, 2147483647),
             (1, 2147483647), (0, 5), (1, 0), (-1, 3), (3, -2)) AS v(start, len);
SELECT stree_subtext(t, 1, length(stree_text(t))) = stree_text(t) AS whole
FROM (SELECT 'acgtnacgtt'::stree) AS v(t);

-- Binary form through the bytea cast gives back the same bytes.
SELECT stree_send(stree_send(t)::stree) = stree_send(t) AS same
FROM (SELECT stree_build(repeat('acgtt', 300))) AS v(t);

-- Forged values are refused with 22P03, whatever is wrong.
CREATE TEMP TABLE good AS SELECT stree_send('acgtacgtac'::stree) AS b;
CREATE TEMP TABLE forged AS
SELECT name, f AS b FROM good, LATERAL (VALUES
  ('empty', '\x'::bytea),
  ('record cut short', substring(b FROM 1 FOR 100)),
  ('body cut short', substring(b FROM 1 FOR length(b) - 4)),
  ('body too long', b || '\x00000000'::bytea),
  ('textlen zero', pg_temp.patch(b, 4, '\x00000000')),
  ('textlen above maximum', pg_temp.patch(b, 4, '\xfdffff1f')),
  ('textlen off by one', pg_temp.patch(b, 4, '\x0b000000')),
  ('branchcapacity off', pg_temp.patch(b, 4 + 4 * 24, '\x31000000') || '\x00000000'::bytea),
  ('branchwordsused above capacity', pg_temp.patch(b, 4 + 4 * 11, '\xffff0000')),
  ('branchwordsused too small', pg_temp.patch(b, 4 + 4 * 11, '\x05000000')),
  ('leafsinserted', pg_temp.patch(b, 4 + 4 * 6, '\x0a000000')),
  ('newestdepth', pg_temp.patch(b, 4 + 4 * 13, '\x07000000')),
  ('open chain', pg_temp.patch(b, 4 + 4 * 21, '\x01000000')),
  ('upper-case text', pg_temp.patch(b, 132, 'A'::bytea)),
  ('text byte changed', pg_temp.patch(b, 133, 'a'::bytea)),
  ('leaf reference', pg_temp.patch(b, 144, '\xffffff3f')),
  ('root successor', pg_temp.patch(b, 144 + 4 * 12 + 4 * ascii('c'), '\x05000000')),
  ('branch reference', pg_temp.patch(b, 144 + 4 * 12 + 1024, '\x00100000')),
  ('branch depth', pg_temp.patch(b, 144 + 4 * 12 + 1024 + 4 * 7, '\x09000000'))
) AS v(name, f);
SELECT name, pg_temp.outcome(format('SELECT %L::bytea::stree', b)) AS outcome FROM forged;

-- Bytes that carry no meaning (address and working words of the record,
-- filler, the last leaf word, unused branch words) may hold anything:
-- the value loads and reads like the clean one, and is stored as this
-- extension writes it, zeros in place of the noise.
SELECT pg_temp.word(b, 4 + 4 * 11) AS branchwordsused,
       pg_temp.word(b, 4 + 4 * 24) AS branchcapacity
FROM good;
CREATE TEMP TABLE noisy AS
SELECT v.b FROM good, LATERAL (SELECT
  pg_temp.patch(pg_temp.patch(pg_temp.patch(pg_temp.patch(pg_temp.patch(
  pg_temp.patch(pg_temp.patch(pg_temp.patch(pg_temp.patch(good.b,
    4 + 4 * 1, decode(repeat('a5', 4 * 5), 'hex')),    -- words 1 to 5
    4 + 4 * 7, decode(repeat('5a', 4 * 4), 'hex')),    -- words 7 to 10
    4 + 4 * 12, '\xffffffff'),                         -- word 12
    4 + 4 * 14, decode(repeat('c3', 4 * 7), 'hex')),   -- words 14 to 20
    4 + 4 * 22, decode(repeat('3c', 4 * 2), 'hex')),   -- words 22 and 23
    4 + 4 * 25, decode(repeat('81', 4 * 7), 'hex')),   -- words 25 to 31
    142, '\x7777'),                                    -- filler
    144 + 4 * 11, '\x99999999'),                       -- last leaf word
    length(good.b), '\xffffffff')                      -- last branch word
) AS v(b);
SELECT stree_text(b::stree) AS text, stree_send(b::stree) = b AS kept,
       stree_send(b::stree) = (SELECT b FROM good) AS canonical,
       b <> (SELECT b FROM good) AS differs,
       maxmatchcount(b::stree, 'acgtac', false, 2, false) AS matches,
       maxmatchcount(b::stree, 'acgtac', false, 2, false)
         = maxmatchcount('acgtacgtac', 'acgtac', false, 2, false) AS same_matches
FROM noisy;

-- A received value is stored canonical: noise in the record is not sent back.
WITH c AS (SELECT stree_send('acgt'::stree) AS g,
                  overlay(stree_send('acgt'::stree) PLACING '\xdeadbeef'::bytea FROM 5 FOR 4) AS b)
SELECT b <> g AS differs, stree_send(b::stree) = b AS kept, stree_send(b::stree) = g AS canonical
FROM c;

-- Sequences whose tree cannot be stored are refused at once with 54000:
-- by their length alone, or when the first branch table would not fit.
SELECT pg_temp.outcome('SELECT stree_build(repeat(''a'', 220000000))') AS by_length,
       pg_temp.outcome('SELECT stree_build(repeat(''a'', 100000000))') AS by_table;
