-- The module's settings: seqmora.max_search_threads, which only a
-- superuser may set, and the reserved prefix: a misspelt seqmora setting
-- is an error once the library is loaded, and is removed with a warning
-- when the library loads after it was set. (With the library preloaded
-- the placeholders below are errors at once.)
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS seqmora;
DROP ROLE IF EXISTS regress_seqmora_user;
CREATE ROLE regress_seqmora_user;
RESET client_min_messages;

-- A new session, which has not loaded the library: names under the
-- prefix are placeholders until a call of one of its functions loads
-- it; a role without privileges may not set the bound even then.
\c
SET seqmora.progres = on;
SET ROLE regress_seqmora_user;
SET seqmora.max_search_threads = 64;
SET seqmora.search_threads = 64;
SELECT revcomp('acgt');
SHOW seqmora.progres;
SHOW seqmora.max_search_threads;
SHOW seqmora.search_threads;

-- Once loaded: the bound stays the superuser's, misspellings are errors.
SET seqmora.max_search_threads = 4;
\echo :LAST_ERROR_SQLSTATE
ALTER ROLE regress_seqmora_user SET seqmora.max_search_threads = 4;
\echo :LAST_ERROR_SQLSTATE
SET seqmora.search_threads = 2;
SHOW seqmora.search_threads;
RESET ROLE;
SET seqmora.max_search_threads = 16;
SHOW seqmora.max_search_threads;
SET seqmora.progres = on;
\echo :LAST_ERROR_SQLSTATE
SELECT pg_catalog.set_config('seqmora.search_thread', '2', false);
\echo :LAST_ERROR_SQLSTATE
ALTER ROLE regress_seqmora_user SET seqmora.progres = on;
\echo :LAST_ERROR_SQLSTATE
SET seqmora.progress = on;
SHOW seqmora.progress;

DROP ROLE regress_seqmora_user;
