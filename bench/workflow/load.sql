SET client_min_messages = warning;
\set ref `cat "$SEQMORA_DATA/kleb1.seq"`
\set query `cat "$SEQMORA_DATA/kleb2.seq"`
DROP TABLE IF EXISTS bench_pair;
CREATE TABLE bench_pair AS SELECT stree_build(:'ref') AS tree, :'query'::text AS query;
