// Declarations shared by the SQL units that handle stored suffix trees:
// the sequence check, loading a stored value, running engine code under
// the server's hooks, the search settings and fetching a tree argument.
#pragma once
#include "engine/suffixtree.h"
#include "sqlfunction.h"

// Raises an error unless seq[0 .. len - 1] is a valid sequence.
void checksequence(const Uchar *seq, Uint len);

// Loads a stored value into stree, which borrows the value's tables in
// place. The engine only reads them. O(1).
void initstree(Suffixtree *stree, const varlena *value);

// Runs op(arg) with the engine's hooks pointed at the server and its new
// blocks tagged owner. An error on the way releases the owner's blocks
// before it goes on; op releases them itself on success.
void runengine(const void *owner, void (*op)(void *), void *arg);

// Defines the search settings (seqmora.search_threads); from _PG_init.
void definesearchsettings();

// The tree argument (argument 0) in plain form; keep: it must outlive
// the call (a maxmatch scan).
const varlena *treeargument(FunctionCallInfo fcinfo, bool keep);
