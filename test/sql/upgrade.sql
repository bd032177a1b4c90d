-- Updating a 1.0 database with data to 1.2, one release at a time,
-- keeps its trees, intervals and index readable and gives the extension
-- that a fresh install gives (which runs the 1.0 script and every update
-- in one go): the same member objects, function properties, comments,
-- type storage, operators, casts, operator class members and table
-- constraints. Objects added later are compared as they come. Runs in a
-- database of its own.
SELECT current_database() AS regressdb \gset
SET client_min_messages = warning;
DROP DATABASE IF EXISTS seqmora_upgrade;
CREATE DATABASE seqmora_upgrade;
RESET client_min_messages;
\c seqmora_upgrade

-- Every catalogued property of the installed extension, one row each.
CREATE TEMP VIEW extensionstate AS
WITH member AS (
  SELECT d.classid, d.objid, d.objsubid
  FROM pg_depend AS d JOIN pg_extension AS e
    ON d.refclassid = 'pg_extension'::regclass AND d.refobjid = e.oid
  WHERE e.extname = 'seqmora' AND d.deptype = 'e'
), family AS (
  SELECT objid AS oid FROM member WHERE classid = 'pg_opfamily'::regclass
  UNION
  SELECT c.opcfamily FROM pg_opclass AS c JOIN member AS m
    ON m.classid = 'pg_opclass'::regclass AND m.objid = c.oid
)
SELECT 'member' AS kind, pg_describe_object(classid, objid, objsubid) AS object, '' AS property
FROM member
UNION ALL
SELECT 'comment', pg_describe_object(m.classid, m.objid, m.objsubid), c.description
FROM member AS m JOIN pg_description AS c
  ON c.classoid = m.classid AND c.objoid = m.objid AND c.objsubid = m.objsubid
UNION ALL
SELECT 'function', p.oid::regprocedure::text,
       concat_ws(' | ', p.prokind, p.provolatile, p.proisstrict, p.proparallel, p.procost,
                 p.prorows, p.proretset, p.prosecdef, p.proleakproof,
                 pg_get_function_arguments(p.oid), pg_get_function_result(p.oid),
                 p.prolang::regproc, p.prosrc, p.probin, p.proconfig::text)
FROM pg_proc AS p JOIN member AS m ON m.classid = 'pg_proc'::regclass AND m.objid = p.oid
UNION ALL
SELECT 'type', t.oid::regtype::text,
       concat_ws(' | ', t.typtype, t.typlen, t.typbyval, t.typalign, t.typstorage,
                 t.typcategory, t.typinput, t.typoutput, t.typreceive, t.typsend,
                 t.typmodin, t.typmodout, t.typanalyze, t.typsubscript)
FROM pg_type AS t JOIN member AS m ON m.classid = 'pg_type'::regclass AND m.objid = t.oid
UNION ALL
SELECT 'operator', o.oid::regoperator::text,
       concat_ws(' | ', o.oprcode, o.oprcom::regoperator, o.oprnegate::regoperator, o.oprrest,
                 o.oprjoin, o.oprcanmerge, o.oprcanhash)
FROM pg_operator AS o JOIN member AS m ON m.classid = 'pg_operator'::regclass AND m.objid = o.oid
UNION ALL
SELECT 'cast', pg_describe_object(m.classid, m.objid, 0),
       concat_ws(' | ', c.castfunc::regprocedure, c.castcontext, c.castmethod)
FROM pg_cast AS c JOIN member AS m ON m.classid = 'pg_cast'::regclass AND m.objid = c.oid
UNION ALL
SELECT 'operator class', pg_describe_object('pg_opclass'::regclass, c.oid, 0),
       concat_ws(' | ', c.opcdefault, c.opcintype::regtype, c.opckeytype::regtype)
FROM pg_opclass AS c JOIN family AS f ON c.opcfamily = f.oid
UNION ALL
SELECT 'operator class member', pg_describe_object('pg_amop'::regclass, a.oid, 0),
       concat_ws(' | ', a.amoppurpose, a.amopsortfamily)
FROM pg_amop AS a JOIN family AS f ON a.amopfamily = f.oid
UNION ALL
SELECT 'operator class member', pg_describe_object('pg_amproc'::regclass, a.oid, 0), ''
FROM pg_amproc AS a JOIN family AS f ON a.amprocfamily = f.oid
UNION ALL
SELECT 'constraint', pg_describe_object('pg_constraint'::regclass, c.oid, 0), pg_get_constraintdef(c.oid)
FROM pg_constraint AS c JOIN member AS m ON m.classid = 'pg_class'::regclass AND m.objid = c.conrelid;

SET client_min_messages = warning;
CREATE EXTENSION seqmora VERSION '1.0';
RESET client_min_messages;

-- Data of 1.0: trees with their searches, intervals with a GiST index.
CREATE TABLE kept (k integer, tree stree, span int_interval);
INSERT INTO kept
SELECT k, stree_build(repeat('acgtt', k) || 'gattaca'), intpair_to_iint(10 * k, 10 * k + 25)
FROM generate_series(1, 40) AS k;
CREATE INDEX kept_span ON kept USING gist (span);
CREATE TEMP TABLE read10 AS
SELECT k, stree_text(tree) AS text, m.*
FROM kept, LATERAL maxmatch0(tree, 'ttgattacaacgt', false, 4) AS m;
SET enable_seqscan = off;
CREATE TEMP TABLE found10 AS SELECT k FROM kept WHERE span && intpair_to_iint(200, 230);
RESET enable_seqscan;

ALTER EXTENSION seqmora UPDATE TO '1.2';
CREATE TEMP TABLE updated AS SELECT * FROM extensionstate;

-- The same rows after the updates; the index still answers.
SELECT count(*) AS rows,
       (SELECT count(*) FROM ((TABLE read10 EXCEPT ALL
                               SELECT k, stree_text(tree), m.*
                               FROM kept, LATERAL maxmatch0(tree, 'ttgattacaacgt', false, 4) AS m)
                              UNION ALL
                              (SELECT k, stree_text(tree), m.*
                               FROM kept, LATERAL maxmatch0(tree, 'ttgattacaacgt', false, 4) AS m
                               EXCEPT ALL TABLE read10)) AS d) AS differ
FROM read10;
SET enable_seqscan = off;
SELECT (SELECT array_agg(k ORDER BY k) FROM found10) AS before, array_agg(k ORDER BY k) AS after
FROM kept WHERE span && intpair_to_iint(200, 230);
RESET enable_seqscan;
-- The reference table the updates made takes a reference and finds it.
SELECT reference_add('kept', ARRAY['a', 'b'], ARRAY[stree_text(tree), 'ggattaca']) FROM kept WHERE k = 3;
SELECT * FROM reference_search('ttgattacaa', 'mum', 'both', 6);
DROP TABLE kept;

DROP EXTENSION seqmora;
CREATE EXTENSION seqmora;
CREATE TEMP TABLE fresh AS SELECT * FROM extensionstate;

SELECT extversion FROM pg_extension WHERE extname = 'seqmora';

-- Differences between the two: none.
(SELECT 'after update only' AS side, * FROM updated EXCEPT SELECT 'after update only', * FROM fresh)
UNION ALL
(SELECT 'fresh install only', * FROM fresh EXCEPT SELECT 'fresh install only', * FROM updated)
ORDER BY 1, 2, 3, 4;

-- Something of every kind was compared.
SELECT kind, count(*) > 0 AS compared FROM fresh GROUP BY kind ORDER BY kind;

\c :regressdb
DROP DATABASE seqmora_upgrade;
