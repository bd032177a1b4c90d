-- A stored tree of more than a million bases, which the backend cache
-- gives a child table once twice its bases have been searched in it:
-- searches from the cache (with the table, one thread and several) give
-- the rows of the tree built in place (searched without one).
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

CREATE TEMP TABLE genome AS
SELECT string_agg(translate(md5(i::text), '0123456789abcdef', 'acgtacgtacgtacgt'), '' ORDER BY i) AS seq
FROM generate_series(1, 36000) AS i;
-- A query of pieces of the genome, one of them reverse complemented,
-- between random bases.
CREATE TEMP TABLE query AS
SELECT substr(seq, 1000, 3000) || 'ttgacc' || revcomp(substr(seq, 500000, 2000)) || 'gatc'
       || substr(seq, 1100000, 1500) AS q
FROM genome;

CREATE TEMP TABLE stored (tree stree);
ALTER TABLE stored ALTER tree SET STORAGE EXTERNAL;
INSERT INTO stored SELECT seq::stree FROM genome;

CREATE TEMP TABLE inplace AS
SELECT array_agg(m::text ORDER BY m) AS rows
FROM genome AS g, query AS q, stree_matches(g.seq::stree, q.q, 'maxmatch', 'both', 14) AS m;

SELECT cardinality(rows) > 3 AS rows FROM inplace;

-- The genome searched in its own tree on both strands: twice the tree's
-- bases, after which the cached copy has its table.
SELECT count(*) AS selfmatches
FROM stored AS s, genome AS g, stree_matches(s.tree, g.seq, 'maxmatch', 'both', 100000) AS m;

-- From the backend cache, with one thread and with four.
SET seqmora.search_threads = 1;
SELECT (SELECT array_agg(m::text ORDER BY m) FROM stored AS s, query AS q,
               stree_matches(s.tree, q.q, 'maxmatch', 'both', 14) AS m)
       = (SELECT rows FROM inplace) AS samerows;
SELECT place FROM stree_cache_info();
SET seqmora.search_threads = 4;
SELECT (SELECT array_agg(m ORDER BY m) FROM stored AS s, query AS q,
               stree_matches(s.tree, q.q, 'mumcand', 'both', 14) AS m)
       = (SELECT array_agg(m ORDER BY m) FROM genome AS g, query AS q,
                 stree_matches(g.seq::stree, q.q, 'mumcand', 'both', 14) AS m) AS samerows;
RESET seqmora.search_threads;

