-- revcomp keeps case from 1.1 on; in a 1.0 database it keeps 1.0's
-- behaviour until the update, after which expression indexes over it are
-- rebuilt. Runs in a database of its own.
SELECT current_database() AS regressdb \gset
SET client_min_messages = warning;
DROP DATABASE IF EXISTS seqmora_upgrade_revcomp;
CREATE DATABASE seqmora_upgrade_revcomp;
RESET client_min_messages;
\c seqmora_upgrade_revcomp

CREATE EXTENSION seqmora VERSION '1.0';
SELECT revcomp('ACGTn') AS in_1_0;
CREATE TABLE seqs (seq text);
INSERT INTO seqs VALUES ('AACG'), ('acgt');
CREATE INDEX seqs_revcomp ON seqs (revcomp(seq));

ALTER EXTENSION seqmora UPDATE TO '1.1';
SELECT revcomp('ACGTn') AS in_1_1;
-- The index still holds the entries 1.0 computed until it is rebuilt.
REINDEX INDEX seqs_revcomp;
SET enable_seqscan = off;
SELECT seq FROM seqs WHERE revcomp(seq) = 'CGTT';
RESET enable_seqscan;

\c :regressdb
DROP DATABASE seqmora_upgrade_revcomp;
