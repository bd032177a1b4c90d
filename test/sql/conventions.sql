-- Conventions every SQL function of the extension follows.
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
RESET client_min_messages;

-- Functions that break a convention: each is immutable and parallel safe,
-- strict unless it is revcomp, and named as its C entry point. The one
-- exception listed, stree_cache_info, reports the cache's changing state.
-- The reference functions, which read or write the table of references,
-- are listed apart below.
SELECT p.oid::regprocedure AS function,
       p.provolatile, p.proparallel, p.proisstrict, p.prosrc
FROM pg_proc AS p
JOIN pg_depend AS d ON d.classid = 'pg_proc'::regclass AND d.objid = p.oid
JOIN pg_extension AS e ON d.refclassid = 'pg_extension'::regclass AND d.refobjid = e.oid
WHERE e.extname = 'seqmora' AND d.deptype = 'e'
  AND p.proname NOT LIKE 'reference\_%'
  AND (p.provolatile <> 'i' OR p.proparallel <> 's'
       OR p.proisstrict <> (p.proname <> 'revcomp')
       OR (p.prolang = (SELECT oid FROM pg_language WHERE lanname = 'c')
           AND p.prosrc <> p.proname::text))
ORDER BY 1::text;

-- The reference functions: language, volatility, parallel safety, strictness.
SELECT p.oid::regprocedure AS function, l.lanname, p.provolatile, p.proparallel, p.proisstrict
FROM pg_proc AS p
JOIN pg_language AS l ON l.oid = p.prolang
JOIN pg_depend AS d ON d.classid = 'pg_proc'::regclass AND d.objid = p.oid
JOIN pg_extension AS e ON d.refclassid = 'pg_extension'::regclass AND d.refobjid = e.oid
WHERE e.extname = 'seqmora' AND d.deptype = 'e' AND p.proname LIKE 'reference\_%'
ORDER BY 1::text;

-- Types, functions, operators and casts of the extension without a
-- one-line description (\dT+, \df+ and \do+ show them).
SELECT pg_describe_object(d.classid, d.objid, d.objsubid) AS undescribed
FROM pg_depend AS d
JOIN pg_extension AS e ON d.refclassid = 'pg_extension'::regclass AND d.refobjid = e.oid
LEFT JOIN pg_description AS c
  ON c.classoid = d.classid AND c.objoid = d.objid AND c.objsubid = 0
WHERE e.extname = 'seqmora' AND d.deptype = 'e'
  AND d.classid IN ('pg_type'::regclass, 'pg_proc'::regclass, 'pg_operator'::regclass,
                    'pg_cast'::regclass)
  AND (c.description IS NULL OR c.description LIKE E'%\n%')
ORDER BY 1;
