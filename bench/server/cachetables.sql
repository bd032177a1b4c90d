-- The genome's tables of the tree cache benchmark: refs (the tree,
-- stored uncompressed) and reads (:reads reads of 100 bases).
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
\set kleb1 `cat "$SEQMORA_DATA/kleb1.seq"`
\set kleb2 `cat "$SEQMORA_DATA/kleb2.seq"`
DROP TABLE IF EXISTS refs, reads;
-- Uncompressed as in 1.0: the storage benchmark compresses copies.
CREATE TABLE refs (id int, seq text, tree stree);
ALTER TABLE refs ALTER COLUMN tree SET STORAGE EXTERNAL;
INSERT INTO refs SELECT 1, :'kleb1', stree_build(:'kleb1');
-- Reads cut from bytes, converted once (OFFSET 0): substr of text
-- counts characters from the start.
CREATE TABLE reads AS
SELECT k AS id,
       convert_from(substring(b FROM 1 + (hashint4(k) & 2147483647) % (length(b) - 100) FOR 100), 'UTF8') AS seq
FROM (SELECT convert_to(:'kleb2', 'UTF8') AS b OFFSET 0) AS s, generate_series(1, :reads) AS k;
ALTER TABLE reads ADD PRIMARY KEY (id);
ANALYZE refs, reads;
