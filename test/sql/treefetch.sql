-- Trees stored compressed (pglz and lz4) or not, fetched from their
-- toast chunks into a session's cache: the first search of each finds
-- the rows of the tree built in place.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

SELECT setseed(0.75);
CREATE TEMP TABLE genome AS
SELECT s || substr(s, 500, 400) AS seq
FROM (SELECT string_agg(substr('acgt', 1 + floor(random() * 4)::int, 1), '') AS s
      FROM generate_series(1, 6000)) AS r;

CREATE TEMP TABLE stored (method text, tree stree);
ALTER TABLE stored ALTER tree SET STORAGE EXTERNAL;
INSERT INTO stored SELECT 'external', seq::stree FROM genome;
ALTER TABLE stored ALTER tree SET STORAGE EXTENDED, ALTER tree SET COMPRESSION pglz;
INSERT INTO stored SELECT 'pglz', seq::stree FROM genome;
ALTER TABLE stored ALTER tree SET COMPRESSION lz4;
INSERT INTO stored SELECT 'lz4', seq::stree FROM genome;

-- Stored as named, out of line.
SELECT method, pg_column_compression(tree), pg_column_size(tree) > 8192 AS outofline
FROM stored ORDER BY method;

-- Each tree's first search in this session against the tree built in
-- place: the same rows, and the same text.
SELECT s.method,
       (SELECT array_agg(m ORDER BY m) FROM stree_matches(s.tree, substr(g.seq, 480, 500), 'mumcand') AS m)
         = (SELECT array_agg(m ORDER BY m) FROM stree_matches(g.seq::stree, substr(g.seq, 480, 500), 'mumcand') AS m)
         AS samerows,
       stree_text(s.tree) = g.seq AS sametext
FROM stored AS s, genome AS g ORDER BY s.method;
