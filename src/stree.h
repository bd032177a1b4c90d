// Declarations shared by the SQL units that handle stored suffix trees:
// the sequence check, loading a stored value, running engine code under
// the server's hooks and fetching a tree argument.
#pragma once
#include "engine/suffixtree.h"
#include "sqlfunction.h"

// The position of the first byte of seq[0 .. len - 1] that is not a
// lower-case IUPAC nucleotide code (a b c d g h k m n r s t v w y), or
// len when there is none. O(len).
Uint firstinvalidsymbol(const Uchar *seq, Uint len);

// Raises an error unless seq[0 .. len - 1] is a valid sequence.
void checksequence(const Uchar *seq, Uint len);

// Loads a stored value into stree, which borrows the value's tables in
// place. The engine only reads them. O(1).
void initstree(Suffixtree *stree, const varlena *value);

// Runs op(arg) with the engine's hooks pointed at the server and its new
// blocks tagged owner. An error on the way releases the owner's blocks
// before it goes on; op releases them itself on success.
void runengine(const void *owner, void (*op)(void *), void *arg);

// The tree argument (argument 0) in plain form; keep: it must outlive
// the call (a maxmatch scan).
const varlena *treeargument(FunctionCallInfo fcinfo, bool keep);

// The stored value of the suffix tree of seq[0 .. len - 1], in the
// current memory context. O(len).
varlena *buildstree(const Uchar *seq, Uint len);

// A resumable maximal-match or MUM-candidate scan of a stored tree.
struct Matchcursor;

// A new cursor in the current memory context, before its first start.
Matchcursor *newmatchcursor();

// Points cursor at query[0 .. querylen - 1] (querylen >= minlength >= 1)
// over the stored tree, both kept by the caller while the cursor reads
// them; the cursor's engine blocks are reused. Engine code: run it, and
// nextmatchcursor, under runengine.
void startmatchcursor(Matchcursor *cursor, const varlena *tree, const Uchar *query, Uint querylen,
                      bool mumcandidates, Uint minlength);

// The next match of the scan into *row (0-based positions in the text
// and the query); false at its end. Rows come as maxmatch returns them.
bool nextmatchcursor(Matchcursor *cursor, Matchrecord *row);
