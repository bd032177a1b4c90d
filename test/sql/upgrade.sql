-- The update from 1.0 to 1.1 gives the objects of a fresh 1.1 install,
-- and revcomp keeps case only from 1.1 on.
SET client_min_messages = warning;
DROP EXTENSION IF EXISTS seqmora CASCADE;
CREATE EXTENSION seqmora VERSION '1.0';
RESET client_min_messages;

SELECT revcomp('ACGTn') AS in_1_0;
CREATE TABLE upgrade_seqs (seq text);
INSERT INTO upgrade_seqs VALUES ('AACG'), ('acgt');
CREATE INDEX upgrade_seqs_rc ON upgrade_seqs (revcomp(seq));

CREATE FUNCTION pg_temp.members() RETURNS TABLE (object text)
LANGUAGE sql AS $$
  SELECT pg_describe_object(classid, objid, objsubid) || coalesce(' ' || (
           SELECT p.prosrc || ' ' || p.provolatile::text || p.proparallel::text || p.proisstrict::text
           FROM pg_proc AS p WHERE classid = 'pg_proc'::regclass AND p.oid = objid), '')
  FROM pg_depend
  WHERE refclassid = 'pg_extension'::regclass AND deptype = 'e'
    AND refobjid = (SELECT oid FROM pg_extension WHERE extname = 'seqmora')
$$;

ALTER EXTENSION seqmora UPDATE TO '1.1';
SELECT extversion FROM pg_extension WHERE extname = 'seqmora';
CREATE TEMP TABLE updated AS SELECT * FROM pg_temp.members();
SELECT revcomp('ACGTn') AS in_1_1;
-- The stored index entries were made by 1.0's revcomp: REINDEX.
REINDEX INDEX upgrade_seqs_rc;
SET enable_seqscan = off;
SELECT seq FROM upgrade_seqs WHERE revcomp(seq) = 'CGTT';
RESET enable_seqscan;
DROP TABLE upgrade_seqs;

SET client_min_messages = warning;
DROP EXTENSION seqmora;
CREATE EXTENSION seqmora;
RESET client_min_messages;
SELECT 'only after update' AS side, object FROM (SELECT * FROM updated EXCEPT SELECT * FROM pg_temp.members()) AS a
UNION ALL
SELECT 'only in fresh 1.1', object FROM (SELECT * FROM pg_temp.members() EXCEPT SELECT * FROM updated) AS b;
SELECT count(*) AS objects_compared FROM updated;
