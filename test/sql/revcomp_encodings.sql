-- Reverse-only mode in databases of other encodings: characters stay
-- whole in a multi-byte encoding, bytes are reversed in a single-byte one.
\set regress_db :DBNAME
SET client_min_messages = warning;
DROP DATABASE IF EXISTS seqmora_eucjp;
DROP DATABASE IF EXISTS seqmora_latin1;
RESET client_min_messages;
CREATE DATABASE seqmora_eucjp TEMPLATE template0 ENCODING 'EUC_JP' LC_COLLATE 'C' LC_CTYPE 'C';
CREATE DATABASE seqmora_latin1 TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C';

\c seqmora_eucjp
CREATE EXTENSION seqmora;
SELECT s, revcomp(s, false) AS reversed, octet_length(s) AS bytes, revcomp(s) AS complemented
FROM (VALUES ('acあいgう'), ('ｱt')) AS v(s);

\c seqmora_latin1
CREATE EXTENSION seqmora;
SELECT s, revcomp(s, false) AS reversed, octet_length(s) AS bytes, revcomp(s) AS complemented
FROM (VALUES ('ñandú')) AS v(s);

\c :regress_db
DROP DATABASE seqmora_eucjp;
DROP DATABASE seqmora_latin1;
