// Declarations shared by the SQL units that handle stored suffix trees:
// the sequence check, loading a stored value, running engine code under
// the server's hooks, the search settings and fetching and holding a
// tree argument.
#pragma once
#include "engine/suffixtree.h"
#include "frame/sqlfunction.h"

extern "C" {
#include "utils/array.h"
#include "utils/memutils.h"
}

// The largest stored value of a tree, header included: the most one
// value holds that the server can still compress.
constexpr std::uint64_t MAXSTOREDBYTES = (MaxAllocSize - 24) / 256 * 255;

// Raises an error with sqlstate unless seq[0 .. len - 1] is a valid
// sequence; the detail names the first offending byte and its 1-based
// position, or says that the sequence is empty.
void checksequence(const Uchar *seq, Uint len, int sqlstate);

// Loads a stored value into stree, which borrows the value's tables in
// place. The engine only reads them. O(1).
void initstree(Suffixtree *stree, const varlena *value);

// Runs op(arg) with the engine's hooks pointed at the server and its new
// blocks tagged owner. An error on the way releases the owner's blocks
// before it goes on; op releases them itself on success.
void runengine(const void *owner, void (*op)(void *), void *arg);

// Defines the search settings (seqmora.search_threads and
// seqmora.max_search_threads); from _PG_init.
void definesearchsettings();

// The scan options of a search in this backend: seqmora.search_threads
// threads, capped by seqmora.max_search_threads and
// max_parallel_workers_per_gather + 1, and 1 in a parallel worker. With
// threads it registers the exit callback (watchbackendexit).
Scanoptions searchoptions();

// The next row of a scan, as nextmatchscan; an error on the way (a
// cancel, exhausted memory) first ends the scan, its threads joined, and
// so does a termination before it exits. A scan's threads run only
// inside this call.
bool nextscanrow(Matchscan *scan, Match *row);

// A tree argument held over several calls (a maxmatch scan).
struct Treepin {
  struct Heldtree *held; // what holds the tree, or null
};

// The tree argument (argument 0) in plain form for the rest of the call.
// A tree stored out of line comes from the tree cache and is held by the
// call site until the site's memory goes (end of query or error).
const varlena *treeargument(FunctionCallInfo fcinfo);

// The same, held until releasetree(pin) as well; a tree not stored out of
// line is copied into the current memory context. O(1) for a tree the
// site already holds.
const varlena *pintree(FunctionCallInfo fcinfo, Treepin *pin);

// A stored tree for the rest of the call: raw a stored value (out of
// line: from the tree cache, held by the call site flinfo until its
// memory goes; in line: detoasted) or, raw null, the chunked tree that
// chunked names, from the tree cache and held by the site as well.
const varlena *sitestoredtree(FmgrInfo *flinfo, varlena *raw, const struct Treekey *chunked);

// sitestoredtree's tree held until releasetree(pin) as well; a tree in
// line is copied into the current memory context.
const varlena *pinstoredtree(FmgrInfo *flinfo, varlena *raw, const struct Treekey *chunked,
                             Treepin *pin);

// Drops what pintree or pinstoredtree took; pin becomes empty. Safe on an empty pin.
void releasetree(Treepin *pin);

// The child table of stree, loaded (initstree) from a tree this backend
// holds, for a search of querylen bases, while it holds it; null when the
// tree has none. A tree of the backend cache gets one once enough bases
// have been searched in it (the build is then part of this call, which
// may fail as a search does). O(held trees), or O(tree) when it builds.
const Childtable *heldchildtable(const Suffixtree *stree, Uint querylen);

// Registers, once per backend, the module's exit callback. A FATAL
// error (a terminated backend, a fast shutdown) leaves through proc_exit
// from inside a search's interrupt check, past every PG_CATCH: the
// callback first stops and joins the search's threads, then gives back
// the shared cache's pins, whose trees those threads read. Call in the
// backend itself (the postmaster's callbacks are dropped in its
// children) before starting threads or taking a pin. Callbacks
// registered later run first, so nextscanrow also stops the threads
// itself when the exit is a termination.
void watchbackendexit();

// Gives back the shared cache pins and the load this backend holds;
// nothing when it holds none. Only from the exit callback.
void releasesharedpins();

// Defines seqmora.reference_chunk_size and seqmora.reference_value_limit;
// from initstreecache.
void definechunksettings();

// Defines the tree cache's settings and, while shared libraries are
// being preloaded, its shared memory. Called from _PG_init.
void initstreecache();

// The stored value of the suffix tree of seq[0 .. len - 1] (checked:
// 22P02 otherwise), built for the SQL function caller, which progress
// reports name, in the current memory context. O(len).
varlena *buildstree(const char *caller, const Uchar *seq, Uint len);

// What is done with a finished tree before its tables are released.
using Treeuse = void (*)(const Suffixtree *stree, void *arg);

// Builds the tree of seq[0 .. len - 1] (checked: 22P02) of any size the
// engine takes, for the SQL function caller, with progress notices and
// cancel, and calls use(tree, arg) on the finished tree. O(len).
void buildanystree(const char *caller, const Uchar *seq, Uint len, Treeuse use, void *arg);

// The size of the stored value of a finished tree, header included.
std::uint64_t storedbytes(const Suffixtree *stree);

// Copies bytes [offset, offset + length) of the stored value of a
// finished tree into dest; the header's bytes are zeros. O(length).
void copystoredbytes(const Suffixtree *stree, std::uint64_t offset, std::uint64_t length,
                     char *dest);

// The stored value of a finished tree of at most MaxAllocSize bytes, in
// the current memory context. O(its size).
varlena *storedvalue(const Suffixtree *stree);

// Records joined by n, as stree_build_agg joins them.
struct Joinedrecords {
  Uchar *text;  // the joined text (a huge allocation)
  Uint length;  // its length
  Datum *spans; // int_interval of each record: the tree positions it takes
  int count;    // records
};

// The records of seqs (text[]) joined by n in the current memory
// context; refuses, before joining, a NULL record (22004), an empty one
// (22023) and a joined text longer than a tree holds (54000). O(length).
Joinedrecords joinrecords(ArrayType *seqs);

// The records of seqs (text[]), each checked as joinrecords checks it
// (22004, 22023); *count is set to their number. O(records).
const text **checkedrecords(ArrayType *seqs, int *count);

// Records joined by n as joinrecords joins them: 54000 for a joined text
// longer than a tree holds. O(length).
Joinedrecords joinrecordtexts(const text *const *records, int count);
