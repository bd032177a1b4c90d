// The suffix tree engine's product interface: what the SQL module and the
// engine's own product code use. Records, reference encodings, host
// hooks, space manager, error buffer, construction, the descents' records,
// the match searches and the pieces of queries and matches. What only
// tests and tools use (decoded node records, one-shot scans, depth-first
// walks, iterators, leaf counts, overviews) is in inspect.h.
//
// Naming, here and in the SQL glue (src/): engine functions and glue
// helpers are lower-case words run together, most engine ones ending in
// stree (constructstree, startmatchscan, buildstree); SQL entry points
// are snake_case with their type's prefix (iint_, g_iint_, stree_) or a
// plain name (revcomp, maxmatch); record types are capitalised single
// words (Suffixtree, Constructoptions); constants are upper case
// (LEAFBIT, MAXTEXTLEN).
#pragma once
#ifdef POSTGRES_H
#error "the engine must not see server headers"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

using Uint = std::uint32_t;  // lengths, positions, references, counts
using Sint = std::int32_t;   // engine results
using Uchar = unsigned char; // text bytes

// ===================================================================
// Host hooks
//
// A host that embeds the engine installs, before its first engine call:
// a fatal handler (setfatalhandler) that leaves by longjmp instead of
// ending the process; an interrupt check (setinterrupthandler) that may
// longjmp out of long loops; and, around the calls made for one user,
// an owner tag (setspaceowner), so that after a longjmp or an early end
// wrapspaceowner releases exactly that user's blocks. No engine frame
// holds an object with a destructor, so leaving by longjmp is safe.
// ===================================================================

// The engine's few thread-local words, counted at every step of its
// loops. A host that loads the engine as a shared object would reach
// them through a call per access under the default model; the
// initial-exec model reads them at a fixed offset from the thread
// pointer, from the small static TLS reserve the loader keeps for such
// objects. They are constinit, so that no access goes through the C++
// wrapper that checks for a dynamic initializer.
#define ENGINETLS constinit thread_local __attribute__((tls_model("initial-exec")))

// Class of a fatal condition, so that a host can tell exhausted memory
// from a broken contract without reading the diagnostic.
enum class Enginefailure : Uchar {
  internal, // a broken contract or a state that must not occur
  nomemory, // an allocation failed
};

// Receives the class and a finished diagnostic (ending in a newline)
// and must not return: the default writes the diagnostic to standard
// error and exits with status 1; a host may longjmp out of it instead.
using Fatalhandler = void (*)(Enginefailure failure, const char *diagnostic);

// Installs handler (null: the default); returns the previous one.
Fatalhandler setfatalhandler(Fatalhandler handler);

// The calling thread's own fatal handler, null by default; when set it
// takes the diagnostics of that thread instead of the process's handler.
// Threads the engine starts set one that unwinds the thread, so that a
// failure in them never reaches the host's handler.
extern ENGINETLS Fatalhandler enginethreadfatal;

// Formats a diagnostic and hands it with its class to the calling
// thread's fatal handler, else to the process's. O(length).
[[noreturn]] void enginefatal(Enginefailure failure, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Called from long engine loops after a bounded amount of work; may longjmp.
using Interrupthandler = void (*)();

// The interrupt check of the calling thread, null (none) by default.
// Each thread has its own, so threads the engine starts never run the
// host's check unless they install it.
extern ENGINETLS Interrupthandler engineinterrupt;

// Installs handler for the calling thread (null: none); returns the
// previous one.
Interrupthandler setinterrupthandler(Interrupthandler handler);

// Units of work (a loop pass, a step along an edge or a child list, a
// node visited) between two interrupt checks.
constexpr Uint INTERRUPTWORK = Uint(1) << 16;

// Work counted by the calling thread since its last interrupt check.
extern ENGINETLS Uint engineworkdone;

// Calls the interrupt check if one is installed. O(1).
inline void checkinterruptstree()
{
  if (engineinterrupt != nullptr)
    engineinterrupt();
}

// Counts units of work of the calling thread and calls its interrupt
// check once INTERRUPTWORK units or more were counted since the last
// check, whichever loop counted them. O(1).
inline void countworkstree(Uint units)
{
  engineworkdone += units;
  if (engineworkdone >= INTERRUPTWORK) {
    engineworkdone = 0;
    checkinterruptstree();
  }
}

// The calling thread's work counter as a loop holds it while it runs:
// the units left before the next interrupt check. A meter lives in a
// register where countworkstree would load and store the thread's
// counter at every step; between openworkstree and closeworkstree the
// loop counts on its meter only.
struct Workmeter {
  Sint left; // units until the next check, 1 .. INTERRUPTWORK; signed, so
             // that one subtraction sets the flags the test reads
};

// Takes over the calling thread's counter. O(1).
inline Workmeter openworkstree()
{
  return Workmeter{Sint(INTERRUPTWORK - engineworkdone)};
}

// countworkstree on a meter: the same checks after the same work. O(1).
inline void meterworkstree(Workmeter *meter, Uint units)
{
  meter->left -= Sint(units);
  if (meter->left > 0)
    return;
  meter->left = Sint(INTERRUPTWORK);
  engineworkdone = 0;
  checkinterruptstree();
}

// Hands the work counted on the meter back to the thread's counter. O(1).
inline void closeworkstree(const Workmeter *meter)
{
  engineworkdone = INTERRUPTWORK - Uint(meter->left);
}

// ===================================================================
// Space manager
// ===================================================================

// Live blocks and their bytes.
struct Spaceusage {
  Uint blocks;         // number of live blocks
  std::uint64_t bytes; // bytes held by them
};

// Allocates (ptr null) or resizes (ptr a live block) a block of
// size * number bytes, attributed to file and line; fatal on failure.
// O(slots).
void *allocandusespaceviaptr(const char *file, Uint line, void *ptr, std::size_t size,
                             std::size_t number);

// Sets the most bytes all live blocks may hold at once (0: no limit);
// returns the previous limit. A request that would exceed it fails as
// one the heap refuses (nomemory), in whichever thread makes it, so a
// host may bound the engine's memory and a test may exhaust it at a
// chosen point. O(1).
std::uint64_t setspacelimit(std::uint64_t bytes);

// Copies s, terminator included, into a new block. O(slots + |s|).
char *dynamicstrdup(const char *file, Uint line, const char *s);

// Releases a live block; fatal if ptr is null or not a live block.
// O(slots).
void freespaceviaptr(const char *file, Uint line, void *ptr);

// Releases every live block; keeps the table and the peak. O(slots).
void wrapspace();

// Lists the live blocks on standard error. O(slots).
void activeblocks();

// Fatal if a block is live; otherwise frees the table and resets the
// layer. O(slots).
void checkspaceleak();

// Prints the peak in megabytes on standard error. O(1).
void showspace();

// Greatest number of bytes allocated at once. O(1).
std::uint64_t getspacepeak();

// Sets the owner tag given to blocks allocated from now on (null by
// default; a resize keeps a block's tag); returns the previous one. O(1).
const void *setspaceowner(const void *owner);

// The current owner tag. O(1).
const void *getspaceowner();

// Releases every live block tagged owner; returns how many. O(slots).
Uint wrapspaceowner(const void *owner);

// Live blocks and bytes of all owners. O(slots).
Spaceusage getspaceusage();

// Live blocks and bytes tagged owner. O(slots).
Spaceusage getownerspaceusage(const void *owner);

// Typed allocation, resize and release at the caller's file and line.
#define ALLOCSPACE(PTR, TYPE, NUMBER) \
  static_cast<TYPE *>(allocandusespaceviaptr(__FILE__, Uint(__LINE__), PTR, sizeof(TYPE), NUMBER))
#define DYNAMICSTRDUP(S) dynamicstrdup(__FILE__, Uint(__LINE__), S)
#define FREESPACE(PTR)                              \
  do {                                              \
    freespaceviaptr(__FILE__, Uint(__LINE__), PTR); \
    (PTR) = nullptr;                                \
  } while (0)

// ===================================================================
// Error buffer
// ===================================================================

// Size of the error message buffer. O(1).
Uint maxerrormsg();

// The error message buffer (maxerrormsg() bytes). O(1).
char *messagespace();

// Error code of the last failure.
void seterror(Sint code);
Sint geterror();
void reseterror();

// Formats into the error buffer; fatal (naming file and line) if the
// message needs maxerrormsg() bytes or more. O(length).
void formaterrorstree(const char *file, Uint line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#define ERRORMESSAGE(...) formaterrorstree(__FILE__, Uint(__LINE__), __VA_ARGS__)

// ===================================================================
// References and nodes
// ===================================================================

constexpr Uint LEAFBIT = 0x40000000;               // reference is a leaf
constexpr Uint NILBIT = 0x80000000;                // no further brother
constexpr Uint SMALLBIT = 0x80000000;              // word 0 of a small node
constexpr Uint NOREFERENCE = 0xFFFFFFFF;           // undefined reference
constexpr Uint REFERENCEMASK = 0x3FFFFFFF;         // leaf number or branch index
constexpr Uint SMALLMASK = 0x7FFFFFFF;             // child reference of word 0
constexpr Uint LARGEWORDS = 5;                     // words of a large branch node
constexpr Uint SMALLWORDS = 3;                     // words of a small branch node
constexpr Uint MAXTEXTLEN = 536870908;             // longest text a tree can index
constexpr Uint MAXCHAINLENGTH = 0x7FFFFFFF;        // small nodes in one chain
constexpr Uint MAXBRANCHWORDS = REFERENCEMASK + 1; // branch words a reference can reach

// Word offsets inside a branch node.
constexpr Uint FIRSTSUCCWORD = 0;
constexpr Uint RIGHTBROTHERWORD = 1;
constexpr Uint DEPTHWORD = 2; // distance in a small node
constexpr Uint HEADPOSWORD = 3;
constexpr Uint SUFFIXLINKWORD = 4;

constexpr bool isleafreference(Uint ref)
{
  return (ref & LEAFBIT) != 0;
}
constexpr bool isnilreference(Uint ref)
{
  return (ref & NILBIT) != 0;
}
constexpr Uint referencenumber(Uint ref)
{
  return ref & REFERENCEMASK;
}
constexpr Uint makeleafreference(Uint leaf)
{
  return leaf | LEAFBIT;
}

// Whether the branch node at btptr is small.
inline bool issmallnode(const Uint *btptr)
{
  return (btptr[0] & SMALLBIT) != 0;
}

// The suffix tree of a text and the construction's working state.
struct Suffixtree {
  Uint textlen;           // length of the text
  Uint *leafarray;        // leaf words, textlen + 2
  Uint *brancharray;      // branch node words, root at index 0
  Uint *rootsuccs;        // 256 root successors
  const Uchar *text;      // first byte of the text
  const Uchar *textend;   // text + textlen, the end marker's place
  Uint leafsinserted;     // number of the next leaf; textlen + 1 when done
  Uint headdepth;         // depth of headbranch
  Uint splitchild;        // child of headbranch holding the head location
  Uint splitleft;         // left brother of the position found by a scan
  Uint chainlength;       // small nodes in the open chain
  Uint branchwordsused;   // first free word of brancharray
  Uint reserved12;        // not used
  Uint newestdepth;       // depth of the newest branch node
  Uint reserved14;        // not used
  Uint rootsucccount;     // root children besides the end-marker leaf
  Uint maxdepth;          // greatest depth of a branch node
  Uint largecount;        // large nodes created, root excluded
  Uint smallcount;        // small nodes created
  Uint *lastbrotherslot;  // brother word of the newest node's later child
  Uint *nextleafslot;     // leafarray + leafsinserted
  Uint *openchain;        // first node of the open chain, or null
  Uint *nextbranchslot;   // brancharray + branchwordsused
  Uint *headbranch;       // deepest branch node on the head's path
  Uint branchcapacity;    // words allocated for brancharray
  Uint *branchlimit;      // brancharray + branchcapacity - 5
  Uint *nonmaximal;       // bit vector of link targets, or null
  Uint *leafcounts;       // leaf counts per branch node, or null
  Uchar newleaflast;      // 1 when the newest leaf is the later child
  const Uchar *edgefirst; // first head byte below headbranch
  const Uchar *edgelast;  // last such byte, or null at headbranch
  const Uchar *tailstart; // first byte after the head
};
static_assert(std::is_trivial_v<Suffixtree> && std::is_standard_layout_v<Suffixtree>);

// A decoded reference.
struct Noderef {
  Uchar toleaf;  // 1 for a leaf, 0 for a branch node
  Uint *address; // the node's words, or null
};

// Where the current head occurs, from getheadstringstree.
struct Headstring {
  Uint start;  // a text position of the head
  Uint length; // length of the head
};

// ===================================================================
// Access
// ===================================================================

// Depth of the branch node at btptr, whose chain is closed as every
// chain of a finished tree is; its head position in *headposition.
// Always inlined, being on the searches' every step. O(1).
[[gnu::always_inline]] inline Uint decodeclosedbranchstree(const Uint *btptr, Uint *headposition)
{
  if (issmallnode(btptr)) {
    Uint distance = btptr[DEPTHWORD];
    const Uint *large = btptr + SMALLWORDS * distance;
    *headposition = large[HEADPOSWORD] - distance;
    return large[DEPTHWORD] + distance;
  }
  *headposition = btptr[HEADPOSWORD];
  return btptr[DEPTHWORD];
}

// The same for any node: one at or after openchain (construction only)
// is decoded by the open-chain rule, newest being the address of the
// newest node. O(1).
inline Uint decodebranchstree(const Suffixtree *stree, const Uint *btptr, const Uint *newest,
                              Uint *headposition)
{
  if (stree->openchain != nullptr && btptr >= stree->openchain) {
    Uint k = static_cast<Uint>(newest - btptr) / SMALLWORDS;
    *headposition = stree->leafsinserted - 1 - k;
    return stree->newestdepth + k;
  }
  return decodeclosedbranchstree(btptr, headposition);
}

// Branch index of the suffix link of the large node at btptr. O(1).
Uint getlargelinkstree(const Suffixtree *stree, const Uint *btptr, Uint depth);

// During construction: a position and the length of the current head.
// O(1).
void getheadstringstree(const Suffixtree *stree, Headstring *headstring);

// MAXTEXTLEN. O(1).
Uint getmaxtextlenstree();

// ===================================================================
// Construction
// ===================================================================

// Progress report after counter steps; the result is ignored.
using Progressfunction = Sint (*)(Uint counter, void *progressinfo);
// Called once after the last step; the result is ignored.
using Finalprogressfunction = Sint (*)(void *progressinfo);
// Called with the number of the leaf about to be inserted; the result
// is ignored.
using Headfunction = Sint (*)(Suffixtree *stree, Uint leaf, void *processinfo);

// Whether the side index pays for text: a construction that chooses
// uses it when textlen is at least 200000 and the text has three or more
// distinct bytes; shorter texts keep their tables in the cache, and with
// one or two bytes a node has at most three children, whose walk is
// faster than the index. O(textlen) at worst, O(1) once a third byte is
// met.
bool childindexpaysstree(const Uchar *text, Uint textlen);

// How a construction finds the child of a node; the words it writes are
// the same whichever it takes.
enum class Childfinding : Uchar {
  chosen, // the side index where childindexpaysstree, else the list walk
  lists,  // walking child lists: the reference of the tests and benchmarks
  index,  // the side index whatever the text, so that tests and benchmarks
          // reach it on any text
};

// Which algorithm builds the tree; both write the same tables.
enum class Constructmethod : Uchar {
  online,      // McCreight's, inserting one suffix after the other
  suffixarray, // bottom up from the suffix and lcp arrays (not with heads,
               // which always builds online)
};

// The one service a construction adds to building the tree.
enum class Constructservice : Uchar {
  plain,    // none
  progress, // progress reports on texts of 100000 bytes or more
  markmax,  // marks in nonmaximal the suffix link targets of large nodes
  heads,    // calls processhead with every head
};

// What a construction does; Constructoptions{} builds as constructstree.
// Set the fields that differ by name ({.service = Constructservice::markmax}).
struct Constructoptions {
  Childfinding childfinding = Childfinding::chosen;   // how children are found (online)
  Constructmethod method = Constructmethod::online;   // which algorithm builds
  Constructservice service = Constructservice::plain; // what is done besides building
  Uint maxbranchwords = 0;                            // most branch table words (0: no limit)
  Progressfunction progress = nullptr;                // progress: per report (null: dots)
  Finalprogressfunction finalprogress = nullptr; // progress: after the last step (null: newline)
  void *progressinfo = nullptr;                  // progress: handed to both
  Headfunction processhead = nullptr;            // heads: per head, not null
  void *processinfo = nullptr;                   // heads: handed to it
};

// Builds the suffix tree of text[0 .. textlen - 1] as options say; 0, or
// -1 with a message when textlen > MAXTEXTLEN or the branch table would
// need more than maxbranchwords words.
//
// Children: through a side index of the four most frequent bytes (16
// bytes per 3 branch words, released before the return; nodes with a
// child starting with another byte walk their list), or by walking child
// lists.
//
// Table limit: the tree is refused as soon as it is known not to fit,
// before any allocation when the first table is too large, else at the
// growth that would exceed the limit, its tables released. A tree built
// within the limit equals the one built without.
//
// Services:
// - progress: on texts of 100000 bytes or more, progress(counter,
//   progressinfo) once every hundredth of the textlen steps and
//   finalprogress(progressinfo) once after the last. With null progress
//   standard error gets "# process N characters per dot", written even
//   before a refusal, then "#", a dot per report and, with null
//   finalprogress, a newline.
// - markmax: nonmaximal, allocated before the length check and kept on
//   a refusal, has the bit 0x80000000 >> (p % 32) of word p / 32 set for
//   the head position p of every large node's suffix link target.
// - heads: processhead(stree, leaf, processinfo) before each of the
//   leaves 1 .. textlen is inserted; getheadstringstree gives its head.
// The other services leave nonmaximal null.
//
// O(textlen) for texts of at most four distinct bytes, O(textlen *
// alphabet) at worst.
Sint constructwithstree(Suffixtree *stree, const Uchar *text, Uint textlen,
                        Constructoptions options);

// constructwithstree with the defaults. O(as constructwithstree).
Sint constructstree(Suffixtree *stree, const Uchar *text, Uint textlen);

// constructwithstree with progress reports and a table limit
// (MAXBRANCHWORDS: none); the SQL module's construction. O(textlen).
Sint constructprogressstree(Suffixtree *stree, const Uchar *text, Uint textlen, Uint maxbranchwords,
                            Progressfunction progress, Finalprogressfunction finalprogress,
                            void *progressinfo);

// constructwithstree marking the suffix link targets of large nodes.
// O(textlen).
Sint constructmarkmaxstree(Suffixtree *stree, const Uchar *text, Uint textlen);

// constructwithstree calling processhead with every head, walking child
// lists. O(textlen * alphabet).
Sint constructheadstree(Suffixtree *stree, const Uchar *text, Uint textlen,
                        Headfunction processhead, void *processinfo);

// Releases the tables of a constructed tree and nulls their fields.
// O(slots).
void freestree(Suffixtree *stree);

// ===================================================================
// Suffix and lcp arrays
//
// In the tree's order: the end of the text sorts after every byte, so a
// suffix that is a prefix of another follows it, and the empty suffix
// (position textlen) is last.
// ===================================================================

constexpr Uint LCPLONG = 255; // lcp byte whose value is in the long list

// The lcp array, one byte per rank with the long values kept aside: the
// ranks read in order meet them in order, so they need not be named.
struct Lcptable {
  Uchar *bytes;      // textlen + 1 bytes: lcp of ranks r - 1 and r (0 at 0)
  Uint *longs;       // the values of the ranks whose byte is LCPLONG, in rank order
  Uint longcount;    // entries of longs in use
  Uint longcapacity; // entries allocated
};

// Fills sa (textlen + 1 words) with the text positions in suffix order,
// by induced sorting (SA-IS, Nong, Zhang and Chan). O(textlen) time;
// besides sa, the text's copy in ranks and at most textlen / 2 + 1
// bucket words below the top level.
void suffixarraystree(const Uchar *text, Uint textlen, Uint *sa);

// The lcp array of the suffix array sa, by the permuted lcp array
// (Karkkainen, Manzini and Puglisi). O(textlen) time, textlen words of
// work space besides the table.
void lcptablestree(const Uchar *text, Uint textlen, const Uint *sa, Lcptable *lcp);

// The lcp value of rank r, the long ones read through *cursor, which
// starts at 0 and serves ranks read in increasing order. O(1).
inline Uint lcpatstree(const Lcptable *lcp, Uint r, Uint *cursor)
{
  Uchar b = lcp->bytes[r];
  return b < LCPLONG ? b : lcp->longs[(*cursor)++];
}

// Releases the table. O(slots).
void freelcptablestree(Lcptable *lcp);

// ===================================================================
// Child table
//
// A look-up built once from a finished tree and kept beside it (the
// tree's words are not touched): for every branch node but the root, its
// children starting with each of the four bytes most frequent in the
// text, and a text position of each child's string, in one aligned
// entry. A search given the table finds a child with one load of the
// entry instead of a walk of the child list, and prefetches the child's
// words and edge text at once, since the entry names both.
// ===================================================================

constexpr Uint CHILDSLOTS = 4;             // bytes with a slot per node
constexpr Uint NOCHILDSLOT = CHILDSLOTS;   // slot of a byte that has none
constexpr Uint CHILDOTHERBIT = 0x80000000; // in refs[0]: a child starts with such a byte

// The entry of one branch node, at entries + (branch index) / SMALLWORDS:
// nodes lie at least SMALLWORDS words apart, so entries never collide.
// One entry lies within one cache line.
struct alignas(32) Childentry {
  Uint refs[CHILDSLOTS];  // child reference per slot, 0 (the root, never a child) if none
  Uint heads[CHILDSLOTS]; // a text position of that child's string (a leaf's number)
};
static_assert(sizeof(Childentry) == 32);

// A tree's child table. Plain data; the end-marker leaf has no slot.
struct Childtable {
  Childentry *entries; // the entries, aligned inside their space
  void *block;         // space-manager block of the entries, or null in the caller's space
  std::size_t bytes;   // bytes of their space
  Uchar slotof[256];   // slot of each byte, NOCHILDSLOT if it has none
};
static_assert(std::is_trivial_v<Childtable> && std::is_standard_layout_v<Childtable>);

// Gives the CHILDSLOTS most frequent bytes of text a slot each, in byte
// order (NOCHILDSLOT for the others and for bytes that do not occur).
// Counts its work for interrupts. O(textlen).
void choosechildslots(Uchar *slotof, const Uchar *text, Uint textlen);

// Bytes the child table of the finished tree stree takes: 32 per
// SMALLWORDS branch words and one entry more. O(1).
std::size_t childtablebytesstree(const Suffixtree *stree);

// Builds the child table of the finished tree stree into *table, its
// entries in space (childtablebytesstree(stree) bytes, kept by the
// caller while the table is used) or, space null, in a block of the
// space manager. Counts one unit of work per branch node, so a host's
// interrupt check may leave it by longjmp; a block is then released
// with the caller's owner tag. O(textlen).
void buildchildtablestree(Childtable *table, const Suffixtree *stree, void *space);

// Releases the table's block, if it has one. O(slots of the space
// manager).
void freechildtablestree(Childtable *table);

// The entry of the branch node at branch index u. O(1).
inline const Childentry *childentrystree(const Childtable *table, Uint u)
{
  return table->entries + u / SMALLWORDS;
}

// ===================================================================
// Tree locations and descents
// ===================================================================

// The node a non-nil reference names. O(1).
inline Noderef decodereferencestree(const Suffixtree *stree, Uint ref)
{
  if (isleafreference(ref))
    return Noderef{1, stree->leafarray + referencenumber(ref)};
  return Noderef{0, stree->brancharray + ref};
}

// A string location in the tree: a branch node or a point inside an edge.
struct Treelocation {
  Uint stringstart;       // a text position where the string occurs
  Uint stringlength;      // length of the string
  Uint *edgeparent;       // branch node above the edge (edgerest > 0)
  const Uchar *edgelabel; // first symbol of that edge's label
  Uint edgelength;        // label length; leaf edges count the end marker
  Uint edgerest;          // label symbols below the location; 0 at a node
  Noderef lowernode;      // the node itself, or the node below the edge
};
static_assert(std::is_trivial_v<Treelocation> && std::is_standard_layout_v<Treelocation>);

// A branch node passed by a prefix path scan.
struct Pathentry {
  Uint depth;       // depth of the node
  Uint stringstart; // a text position where the node's string occurs
  Uint *node;       // the node's words
};

// Branch nodes appended by the prefix path scans, top first.
struct Patharray {
  Pathentry *entries; // space-manager block, or null
  Uint capacity;      // entries allocated
  Uint count;         // entries in use
};

constexpr Uint PATHINCREMENT = 128; // growth step of a Patharray

// --- Resumable descents ---
//
// The prefix scans, the rescan and the suffix-link move are each a
// descent: a record stepped until done. The one-shot entry points
// (inspect.h) run one to its end; the match scan's interleaved walks
// step theirs with pausing, so that a descent returns after prefetching a load that is
// likely not cached (a suffix-link target, each child examined, edge
// text away from the symbol just read) and another walk runs while the
// load is under way. Paused or not, a descent takes the same steps and
// counts the same work.

// What a child search reads next (private to the descents).
enum class Childstage : Uchar {
  examine,     // the child ref: its words, or its leaf word and first symbol
  leaf,        // a leaf child's word and first symbol
  branch,      // a branch child's words
  firstsymbol, // its first symbol
  entry,       // with a child table: the node's entry
  target,      // the child the entry names: its words and edge text
  lookup,      // the node's entry, not yet prefetched
  found        // ended
};

// A search of a child list for the child starting with a symbol (private).
struct Childsearch {
  Uint ref;         // child examined; once ended the result, a child or nil
  Uint head;        // head position of the branch child examined
  Uint depth;       // depth of the node whose list is searched
  Uchar symbol;     // symbol searched
  Childstage stage; // what the search reads next
  Uint ahead;       // with a child table: the branch node whose entry was
                    // prefetched last (0, the root's, stays cached)
};

// What a descent does next (private to the descents).
enum class Descentstage : Uchar {
  linked, // a suffix link was followed to node: read its words
  inedge, // a scan from inside an edge: compare the rest of it
  atnode, // at the branch node node
  edge,   // find the child starting with *left
  child,  // the child search is under way
  done    // ended; result holds the scan's result
};

// A scan, rescan or suffix-link move under way. Fields are private.
struct Descent {
  Treelocation *loc;   // the location written
  Patharray *path;     // branch nodes entered are appended here, or null
  Uint *node;          // branch node reached
  const Uchar *left;   // first query symbol not yet placed
  const Uchar *right;  // last query symbol
  const Uchar *label;  // label of the edge compared
  const Uchar *result; // once done: the scan's result
  Uint depth;          // depth of node
  Uint rescanlength;   // symbols known to agree, counted from the root
  Uint skip;           // of them, those still to pass below node
  Uint matched;        // label symbols known to agree
  Uint limit;          // label symbols that may agree
  Uint edgelength;     // length of the edge compared
  Childsearch child;   // the child search of the current edge
  Descentstage stage;  // what the descent does next
  Uchar rescan;        // 1: a rescan (first symbols only), 0: a scan
};
static_assert(std::is_trivial_v<Descent> && std::is_standard_layout_v<Descent>);

// Descents are started and stepped by the functions of descent.h,
// private to the engine.

constexpr Uint STACKINCREMENT = 128; // growth step of a walk's stack of branch nodes

// ===================================================================
// Match searches
// ===================================================================

// Receives one match (length, 0-based text and query positions);
// non-zero ends the search.
using Matchcallback = Sint (*)(void *matchinfo, Uint length, Uint textposition, Uint querytag,
                               Uint queryposition);

// Match length inherited by the leaves below a branch node.
struct Nodemark {
  Uint matchlength; // length for leaves below, unless a deeper mark says otherwise
  Uchar onpath;     // 1 when the node lies on the path of the longest match
};

// One mark per branch node on the traversal stack.
struct Nodemarkarray {
  Nodemark *entries; // space-manager block, or null
  Uint capacity;     // entries allocated
  Uint count;        // entries in use
};

constexpr Uint MARKINCREMENT = 32; // growth step of a Nodemarkarray

// Whether a match at text position textposition and query position
// queryposition cannot be extended to the left. O(1).
inline bool leftmaximalstree(const Suffixtree *stree, Uint textposition, const Uchar *querystart,
                             const Uchar *queryposition)
{
  return textposition == 0 || queryposition == querystart ||
         stree->text[textposition - 1] != queryposition[-1];
}

// Pushes the mark of branch node, entered at stack depth marks->count
// below the window location, from the path and end of the longest match
// (fallback minlength at depth 0). O(1) amortised.
void pushnodemarkstree(Nodemarkarray *marks, const Patharray *path, const Treelocation *matchend,
                       const Uint *node, Uint minlength);

// Length of the match at the text position of the leaf at leafaddress,
// from the marks. O(1).
Uint leafmatchlengthstree(const Nodemarkarray *marks, const Treelocation *matchend,
                          const Uint *leafaddress);

// Reports every maximal exact match of length >= minlength between
// query[0 .. querylen - 1] and the text, by ascending query position and,
// within one, in depth-first order; minlength 0 reports nothing. 0; -1
// or -2 when the callback ended the search before or in the final phase.
// O(querylen + matches + nodes below the matched windows).
Sint findmaxmatches(const Suffixtree *stree, Uint minlength, Matchcallback matchcallback,
                    void *matchinfo, const Uchar *query, Uint querylen, Uint querytag);

// Whether loc, the longest match at queryposition, is a MUM candidate:
// at least minlength long, ending inside a leaf edge (so it occurs once
// in the text) and left-maximal. O(1).
inline bool mumcandidatestree(const Suffixtree *stree, const Treelocation *loc, Uint minlength,
                              const Uchar *querystart, const Uchar *queryposition)
{
  return loc->stringlength >= minlength && loc->edgerest > 0 && loc->lowernode.toleaf &&
         leftmaximalstree(stree, loc->stringstart, querystart, queryposition);
}

// Reports at every query position the longest match if it is at least
// minlength long, occurs once in the text and is left-maximal. 0; -1 or
// -2 when the callback ended the search in the scanning or closing
// phase. O(querylen).
Sint findmumcandidates(const Suffixtree *stree, Uint minlength, Matchcallback matchcallback,
                       void *matchinfo, const Uchar *query, Uint querylen, Uint querytag);

// ===================================================================
// Resumable match scan
//
// A scan yields the maximal matches or the MUM candidates of one query,
// one at a time, in the order of findmaxmatches and findmumcandidates
// (ascending query position; within one position the leaves in
// depth-first order). It may be ended after any row; endmatchscan then
// releases everything it holds. Every block it takes comes from the
// space manager under the owner tag current at the call that takes it,
// so a host that longjmps out of a scan call may also release them with
// wrapspaceowner.
//
//   Matchscan scan;
//   startmatchscan(&scan, &stree, query, querylen, minlength, false, nullptr);
//   Match m;
//   while (nextmatchscan(&scan, &m))
//     use(m.length, m.textposition, m.queryposition);
//   endmatchscan(&scan);
//
// The tree and the query must stay unchanged and in place until
// endmatchscan. The record is plain data: a host may keep it in its own
// memory between calls (the SQL cursor does) and must not copy it while
// a scan is open.
// ===================================================================

// One match: length and 0-based positions in the text and the query.
struct Match {
  Uint length;        // number of characters matched
  Uint textposition;  // where the match starts in the text
  Uint queryposition; // where it starts in the query
};

// Tuning of a scan; a null Scanoptions or a zero field takes the default.
// New fields keep zero as "default", so callers that clear the record
// stay valid.
struct Scanoptions {
  Uint threads;                 // threads searching slices of the query, the caller's
                                // included (0 or 1: the caller alone)
  Uint sliceminimum;            // fewest query positions per slice (0: SCANSLICEMINIMUM)
  Uint bufferrows;              // rows a slice holds before its walk pauses (0: SCANBUFFEREDROWS
                                // shared out over the slices, at most SCANBUFFERROWS each,
                                // until the refills reach every slice, then SCANBUFFEREDROWS
                                // over all of them, taken by the slices that need it);
                                // a buffer grows to it as rows come
  Uint walks;                   // walks one thread advances in turn over consecutive slices,
                                // switching where a walk would wait for memory (0: SCANWALKS;
                                // 1: one walk at a time)
  const Childtable *childtable; // the tree's child table (buildchildtablestree), or
                                // null: children are found by walking their lists
  Uchar everyposition = 0;      // 1: walks visit every query position, also
                                // those a probe proves row-free (for comparisons)
};

constexpr Uint SCANSLICEMINIMUM = Uint(1) << 12; // shorter queries use fewer slices
constexpr Uint SCANBUFFERROWS = Uint(1) << 14;   // most rows buffered per slice
constexpr Uint SCANBUFFEREDROWS = Uint(1) << 22; // rows buffered by all slices of a scan
constexpr Uint SCANFIRSTROWS = 64;               // rows a slice's buffer starts with
constexpr Uint SCANMAXTHREADS = 64;              // most threads of one scan
constexpr Uint SLICESPERWALK = 16;               // slices per walk, for balance
constexpr Uint SCANWALKS = 8;                    // walks interleaved by default
constexpr Uint SCANMAXWALKS = 64;                // most walks one thread interleaves
constexpr Uint SPLITSLOTS = 16;                  // most pieces a slice is split into
constexpr Uint SCANSPLITSLOTS = Uint(1) << 14;   // fewer per slice beyond this many in all

// The phases of a walk (private to the scan).
enum class Walkphase : Uchar {
  start,     // the first position is still to be located
  locating,  // its descent is under way
  position,  // at a query position whose location is known
  probing,   // the match fell short: the probe of a later window is under way
  extending, // a maximal-match window is extended to the longest match
  leaves,    // enumerating the leaves below a matched window
  advance,   // the position is done: move to the next one
  linking,   // moving on: the suffix-link move is under way
  scanning,  // moving on: the scan to the next position is under way
  done       // no further position
};

// Where an interleaved walk goes on after a pause (private to the scan):
// at its phase, or inside the descent of a phase at the point where that
// paused, a child search before a leaf child, a branch child's words,
// its first symbol, a child table's entry or the child it names, or a
// suffix-link move on its target; each group in the order of Childstage.
enum class Walkresume : Uchar {
  phase, // at walk->phase
  // the suffix-link move's child search, and its target
  linkingleaf,
  linkingbranch,
  linkingfirstsymbol,
  linkingentry,
  linkingtarget,
  linkinglinked,
  // the scan after the move
  scanningleaf,
  scanningbranch,
  scanningfirstsymbol,
  scanningentry,
  scanningtarget,
  // the window's extension
  extendingleaf,
  extendingbranch,
  extendingfirstsymbol,
  extendingentry,
  extendingtarget,
  // the probe of a later window
  probingleaf,
  probingbranch,
  probingfirstsymbol,
  probingentry,
  probingtarget
};

// One walk over the query positions of a slice (private to the scan).
struct Matchwalk {
  const Uchar *position;  // current query position
  const Uchar *end;       // first query position after the slice
  const Uchar *scanstop;  // MUM: first symbol not read by the last scan, null at the end
  Treelocation location;  // window (maximal matches) or longest match (MUM) at position
  Treelocation matchend;  // maximal matches: end of the longest match at position
  Treelocation probe;     // the window at probed (MUM: as much as decides), once probed
  const Uchar *probed;    // the position probed
  const Uchar *probefrom; // no probe before it: the last probe there proved too little
  const Uchar *jumpfrom;  // once done with it the walk moves to probed, or null
  Uint previouslength;    // length of the last extension, for the rescan hint
  Walkphase phase;        // what the next step does
  Walkresume resume;      // where an interleaved step goes on
  Descent descent;        // the scan or move under way
  Uchar ascending;        // the depth-first step returns to the node on top
  Noderef current;        // node the depth-first step visits next
  Patharray path;         // branch nodes passed by the current extension
  Nodemarkarray marks;    // one mark per branch node on the stack
  Uint **stack;           // open branch nodes below the window, space-manager block or null
  Uint stackcapacity;     // entries allocated
  Uint stackheight;       // entries in use
};

// A slice of the query searched by one thread (private to the scan): its
// walk and the rows it found that were not yet delivered.
struct Scanslice {
  Matchwalk walk; // the walk over the slice's positions
  Match *rows;    // bounded buffer, space-manager block
  Uint capacity;  // rows allocated for the buffer
  Uint rowcount;  // rows in the buffer
  Uint nextrow;   // next of them to deliver
  // Neighbouring slices are often stepped by different threads: a cache
  // line's worth of space between them keeps every line of a walk's
  // state to one thread (sharing one cost 8 threads about a quarter).
  char separation[64];
};

// The state of one scan. Fields are private to the scan.
struct Matchscan {
  const Suffixtree *stree;      // the tree searched
  const Uchar *query;           // first query character
  Uint querylen;                // query length
  Uint minlength;               // minimal match length
  bool mumcandidates;           // MUM candidates rather than maximal matches
  Uint jump;                    // positions ahead a walk whose window failed probes
                                // (0: none, every position visited)
  Uint hot;                     // symbols a probe scans at once, without pausing
  Matchwalk walk;               // the walk over the whole query, without threads
  Scanslice *slices;            // with threads: one slice per thread, in query order, or null
  Uint slicecount;              // number of slots for slices: each slice is followed by
                                // free slots that the halves of its splits take
  Uint front;                   // first slice whose rows are not all delivered
  Uint lookahead;               // slices from the front the next refill may fill;
                                // grows with each refill, so that early rows come early
  Uint splitminimum;            // fewest positions a split leaves in each half
  Uint bufferrows;              // most rows a slice's buffer holds now
  Uint bufferbound;             // bufferrows once the refills reach every slice
  Sint bufferspare;             // rows the buffers may still grow by, over all slices;
                                // threads take from it atomically
  Uint threads;                 // threads that search slices, the caller's included
  Uint walks;                   // walks one thread interleaves (1: none)
  void *workers;                // its threads, parked or in a refill, and the refill's
                                // record (private), or null
  const Childtable *childtable; // from the options, or null
};
static_assert(std::is_trivial_v<Matchscan> && std::is_standard_layout_v<Matchscan>);

// Starts a scan of query[0 .. querylen - 1] for maximal matches
// (mumcandidates false) or MUM candidates of length >= minlength.
// Maximal matches with minlength 0 yield nothing; MUM candidates with
// minlength 0 are those of length >= 1. A query shorter than minlength
// yields nothing. options may be null.
//
// With options->threads > 1 or walks > 1 the query positions are cut into
// SLICESPERWALK slices per walk of each thread (fewer when a slice would
// hold fewer than sliceminimum positions); a thread advances the walks of
// up to walks slices in turn, switching where one would wait for memory,
// and a walk that ends or fills its buffer makes way for the next slice
// in query order, so that the walks stay interleaved and the threads
// busy to the end. Each is a fresh walk that reads the whole query but
// starts rows only at its own positions; the rows come out in the same
// order as without threads. A slice's rows wait in its buffer of
// bufferrows rows, its walk paused while the buffer is full; once the
// refills reach every slice the buffers grow by at most SCANBUFFEREDROWS
// rows together beyond their first SCANFIRSTROWS each (and the first
// undelivered slice's to SCANBUFFERROWS beyond that), so that a slice
// dense in rows keeps its walk running beside the others. A refill that
// finds fewer slices to fill than the threads' walks halves the
// positions left to them (down to sliceminimum / slots each), the new
// halves taking free slots after each slice (SPLITSLOTS per slice, fewer
// beyond SCANSPLITSLOTS slots in all), so that a stretch dense in work
// is searched by several threads. Threads
// search only inside nextmatchscan: a call that finds the first
// undelivered slice's buffer empty fills the slices of a look-ahead from
// that one on (the scan's walks slices at first, 32 times more at each such
// call, so that the work before a row stays within a bounded multiple of
// the query up to it), shared out over the threads; threads done with
// those run on into later slices until the look-ahead is filled (or
// the first undelivered slice is and a thread has nothing left), and
// are parked before it returns. The threads are started by the first
// such call that needs them and parked between calls, woken for each
// refill, until endmatchscan or haltscanthreads joins them; so one
// thread drives and ends a scan with threads.
// They are created with every signal blocked and call no host hook: no
// interrupt check (the calling thread alone runs its check, and stops
// them) and no fatal handler (a failure in a thread, such as memory
// exhausted, is raised by the calling thread once all are joined). When
// a thread cannot be created, the calling thread searches its slice.
// Every thread allocates through the space manager under the owner tag
// current in the calling thread.
//
// Without threads no block is taken yet; with threads the slices' buffers
// are. O(minlength) for maximal matches, O(longest match at position 0)
// for MUM candidates; with threads that times the number of slices.
void startmatchscan(Matchscan *scan, const Suffixtree *stree, const Uchar *query, Uint querylen,
                    Uint minlength, bool mumcandidates, const Scanoptions *options);

// Writes the next row to *match and returns true, or returns false at
// the end (and keeps returning false). Counts its work with
// countworkstree, so the calling thread's interrupt check runs after a
// bounded amount of work whatever the tree and query. O(work up to the
// next row): in all, O(querylen + rows + nodes below the matched windows)
// for maximal matches and O(querylen) for MUM candidates.
bool nextmatchscan(Matchscan *scan, Match *match);

// Stops and joins the scan's threads if any run, and releases what the
// scan holds; the record may be started again. Safe at any point after
// startmatchscan, also after false, and after a host's longjmp out of
// nextmatchscan (threads may still run then, and are parked between
// rows: a host must call it before releasing the scan's blocks by
// owner). O(slices) plus the time the threads take to notice the stop,
// a bounded amount of work.
void endmatchscan(Matchscan *scan);

// Stops and joins the threads of every scan the calling thread drives,
// those of the refill it runs inside nextmatchscan and those parked
// between refills, calling no interrupt check, and releases their
// records; nothing when there are none. For a host's exit and error
// paths: a process that exits from inside nextmatchscan's interrupt
// check, or between rows (where no longjmp unwinds to endmatchscan),
// calls it before the trees, the queries or the scans' blocks go, and so
// does a host that releases blocks by owner after an error, which may
// come between two rows of a scan that was not ended. The scan whose
// refill was under way must not be stepped again; a scan whose threads
// were parked may, and starts new ones; endmatchscan stays safe on
// both. O(threads) plus the time they take to notice the stop, a
// bounded amount of work.
void haltscanthreads();

// ===================================================================
// Query runs, strands, records and MUMs
// ===================================================================

// Whether symbol is a, c, g or t. O(1).
inline bool isacgt(Uchar symbol)
{
  return symbol == 'a' || symbol == 'c' || symbol == 'g' || symbol == 't';
}

// The first maximal run of a, c, g and t in query[from .. querylen - 1]:
// its start in *runstart and its length; 0 when there is none. Maximal
// matches of a, c, g and t only are those of each run searched alone.
// O(symbols scanned).
Uint nextacgtrun(const Uchar *query, Uint querylen, Uint from, Uint *runstart);

// The forward position of a match of the given length at position
// reverseposition of the reverse complement of a query of querylen
// symbols: the leftmost query symbol whose complement it covers. O(1).
inline Uint forwardposition(Uint querylen, Uint reverseposition, Uint length)
{
  return querylen - reverseposition - length;
}

// The records of a text made of several joined by separators: record k
// covers text positions starts[k] .. ends[k] (0-based, inclusive); the
// records ascend and do not overlap.
struct Recordmap {
  const Uint *starts; // first position of each record
  const Uint *ends;   // last position of each record
  Uint count;         // number of records
};

// The record holding text position, or map->count when none does. O(log
// records).
Uint findrecord(const Recordmap *map, Uint position);

// A piece of a match that lies inside one record of each side.
struct Piece {
  Match match;      // the piece
  Uint record;      // its record in the text's map, 0 without one
  Uint queryrecord; // its record in the query's map, 0 without one
};

// Takes from the front of *match the next piece that lies inside one
// record of textmap (by text position) and one of querymap (by query
// position) and is at least minlength long, into *piece; what follows
// the piece stays in *match. A null map does not cut its side. Pieces of
// a maximal match are maximal matches of their two records. false when
// no such piece remains. O(log records) per cut.
bool nextrecordpiece(const Recordmap *textmap, const Recordmap *querymap, Match *match,
                     Uint minlength, Piece *piece);

// Keeps, in their order, the MUM candidates of one query (the longest
// match at a query position, unique in the text and left-maximal) that
// are MUMs: those whose text interval lies inside no other candidate's,
// since a second occurrence in the query extends left to a candidate
// containing it. Returns how many remain. O(count log count).
Uint selecttruemums(Match *candidates, Uint count);

// ===================================================================
// References in parts
//
// A reference longer than one tree can index, or than one server holds,
// is stored as several trees, its parts, each over the text of some of
// its records joined by n; a search over the parts gives exactly the
// rows of one tree over all records joined by n, in each record's
// coordinates. Only the order between parts differs: rows come by part,
// and within a part as that part's tree gives them.
//
// Split: the records in order; a part takes records while its text stays
// within the part limit; a record longer than the limit is a part of its
// own (one longer than MAXTEXTLEN cannot be indexed at all).
//
// Maximal matches: the union of the parts' record pieces
// (nextrecordpiece). The pieces of a maximal match are the maximal
// matches of their two records, whichever text holds the records, so a
// match of the one tree that crosses a part boundary, which it does
// through a separator, is cut there into the pieces the two parts give.
//
// MUM candidates (a, c, g and t only: no match holds a separator): a
// part's candidate counts when its string occurs in no other part
// (occursstree on each). If another part held it, it would not be
// unique in the reference; a longer match at the same query position in
// another part would hold it too. Conversely a candidate of the one tree
// lies in one part, where it is still the longest match at its query
// position, unique and left-maximal (a part's first base has n before
// it in the one text, which no query base of a run matches).
//
// True MUMs: a part's true MUMs (selecttruemums over its candidates)
// whose string occurs in no other part. A candidate dropped there for
// lying inside another of its part's candidates is a substring of it:
// if that one is dropped for occurring elsewhere, so is the contained
// one, and the selection over the counted candidates alone is the same.
// ===================================================================

// Whether string[0 .. length - 1] occurs in the tree's text; the empty
// string always does. Counts its work with countworkstree. O(length).
bool occursstree(const Suffixtree *stree, const Uchar *string, Uint length);

// Sets found[k] to 1 for each of the count strings
// strings[k][0 .. lengths[k] - 1] that occurs in the tree's text; a
// string whose found[k] is already 1 is not tested, the others keep
// their 0. The descents of SCANWALKS strings are interleaved, switching
// where one would wait for memory, as the match scan's walks are. One
// thread: the scan's threads share out slices of one query and their
// rows, and a batch is a part's candidates, whose tests cost less than
// the search that found them. Counts its work with countworkstree.
// O(count + sum of lengths).
void markoccurringstree(const Suffixtree *stree, const Uchar *const *strings, const Uint *lengths,
                        Uint count, Uchar *found);

// ===================================================================
// Chains of anchors
//
// Collinear chains of exact matches (anchors) between one reference
// record and one query record on one strand, scored as in minimap2's
// chaining (Li 2018). With the anchors in chain order (anchorbeforestree)
// and dx = x_j - x_i, dy = y_j - y_i the differences of the ends of
// anchors i and j (y in the strand's own direction: forward query
// positions on the forward strand, reverse complement positions on the
// reverse strand), i may precede j when j starts and ends after i on
// both sides, and
//
//   f(j) = max(w_j, max over such i of f(i) + min(dx, dy, w_j) - g(|dx - dy|))
//
// w_j the length of anchor j, g(0) = 0 and g(l) = 0.01 * wbar * l + 0.5 *
// log2(l) for l > 0, wbar the mean anchor length of the set. Anchors that
// overlap gain only the bases past the predecessor's end; |dx - dy| is
// the same for starts and ends.
// Only the window anchors before j in chain order are candidate
// predecessors (all of them when window >= count); among equal scores
// the nearest predecessor wins, and starting afresh (w_j) wins a tie.
// Chains are taken from their ends by decreasing f (ties: earlier anchor
// first), each following predecessors until it reaches the start or an
// anchor an earlier chain took; such a chain scores f(end) - f(that
// anchor). Every anchor lies in at most one chain, also one dropped for
// its score or span.
// ===================================================================

// An exact match of length bases between the reference and the query:
// 0-based starts, the query's in forward coordinates on either strand.
struct Anchor {
  Uint refstart;   // first reference position
  Uint querystart; // first forward query position
  Uint length;     // bases matched, 1 or more
};

// Whether a comes before b in chain order: by reference start, then by
// query start in the strand's direction (on the reverse strand by
// descending forward query end). O(1).
inline bool anchorbeforestree(const Anchor *a, const Anchor *b, bool reverse)
{
  if (a->refstart != b->refstart)
    return a->refstart < b->refstart;
  if (reverse)
    return a->querystart + a->length > b->querystart + b->length;
  return a->querystart < b->querystart;
}

constexpr Uint CHAINWINDOW = 50; // predecessors looked at by default

// What is chained and which chains are kept.
struct Chainoptions {
  Uint window;     // predecessors looked at per anchor (0: CHAINWINDOW)
  bool reverse;    // the anchors lie on the reverse strand
  double minscore; // chains scoring less are dropped
  Uint minspan;    // chains whose shorter span (reference or query) is less are dropped
};

// One chain kept.
struct Chain {
  Uint first;                  // its first anchor's place in Chainset::members
  Uint count;                  // its anchors
  double score;                // its score
  Uint refstart, refend;       // reference bases covered, 0-based, end exclusive
  Uint querystart, queryend;   // forward query bases covered, likewise
  std::uint64_t anchoredbases; // reference bases inside its anchors
};

// The chains of one anchor set.
struct Chainset {
  Chain *chains;    // by decreasing score (ties: as their ends were taken); block or null
  Uint count;       // chains kept
  Uint *members;    // the anchors (indices into the set) of each chain in chain order,
                    // chain after chain; block or null
  Uint membercount; // entries of members
};

// Chains anchors[0 .. count - 1], which must be in chain order for
// options->reverse (fatal otherwise), into *set; release it with
// freechainsstree. Counts its work with countworkstree. O(count * window
// + count log count) time, O(count) space.
void chainanchorsstree(const Anchor *anchors, Uint count, const Chainoptions *options,
                       Chainset *set);

// Releases the blocks of a Chainset and clears it. O(slots).
void freechainsstree(Chainset *set);

// ===================================================================
// Alignments of chains
//
// A chain of anchors becomes base-level alignments by filling the gap
// between each two consecutive anchors with a banded global alignment
// of least cost under affine gap costs (Gotoh 1982): a mismatch costs
// ALIGNMISMATCH, a run of l inserted or deleted bases ALIGNGAPOPEN +
// l * ALIGNGAPEXTEND, a match nothing. These are minimap2's default
// scores (match 2, mismatch 4, gap 4 + 2 per base) as costs of a global
// alignment, whose length on both sides is fixed: a gap base then costs
// its extension plus half a match. Affine costs keep an indel in one run
// where unit edit costs would scatter it between chance matches (which
// inflates the gap opens and the gap-compressed divergence), at the
// price of an edit distance that may exceed the least one by a base or
// two. Anchors that overlap the part already aligned are trimmed from
// their start (dropped when nothing remains). A gap longer than maxgap
// on either side, or whose two sides differ in length by more than
// band, is not filled: the alignment ends at the anchor before it and
// the next one starts at the anchor after it. Nor is a gap whose
// sequences are unrelated, as between the two ends of an inversion or a
// translocation: one whose alignment's edit distance, less the
// difference of its sides' lengths, exceeds GAPSLACK + 2/5 of its
// shorter side (unrelated random bases differ in about half their
// positions, related ones in far fewer). An alignment starts and ends
// with an anchor and does not extend past them.
//
// The band is counted in diagonals from the gap's start: cell (i, j)
// (i reference bases, j query bases into the gap) is computed when
// |j - i| <= band, so a gap of n reference bases costs O(n * min(band,
// n + m)) time and a traceback of one byte per computed cell. Among
// alignments of equal cost the traceback prefers, from the gap's end
// backwards, a column of two bases, then a deletion, then an insertion,
// and a gap that extends over one that opens. A column matches when
// both bases are the same one of a, c, g and t (either case); any other
// pair, n with n included, mismatches.
//
// On the reverse strand the query is aligned as its reverse complement,
// in the direction of increasing reference position: the CIGAR reads
// along the reference forwards and along the reverse complement
// forwards, as minimap2 writes a '-' alignment.
// ===================================================================

constexpr Uint ALIGNMAXGAP = 2000; // longest gap filled by default
constexpr Uint ALIGNBAND = 100;    // band by default
constexpr Uint GAPSLACK = 8;       // differences any gap may have beyond 2/5 of its shorter side
constexpr Uint ALIGNMISMATCH = 6;  // cost of a mismatch
constexpr Uint ALIGNGAPOPEN = 4;   // cost of opening a run of inserted or deleted bases
constexpr Uint ALIGNGAPEXTEND = 3; // cost of each base of such a run

// How the gaps of a chain are filled.
struct Alignoptions {
  Uint maxgap; // longest gap filled, on either side
  Uint band;   // diagonals computed each side of a gap's start diagonal,
               // and the most two sides of a filled gap may differ by
};

// A CIGAR operation: length << 2 | code.
constexpr Uint CIGARMATCH = 0;  // M: a reference and a query base
constexpr Uint CIGARINSERT = 1; // I: a query base only
constexpr Uint CIGARDELETE = 2; // D: a reference base only

// The code of a CIGAR operation. O(1).
inline Uint cigarcodestree(Uint operation)
{
  return operation & 3;
}

// The length of a CIGAR operation. O(1).
inline Uint cigarlengthstree(Uint operation)
{
  return operation >> 2;
}

// One alignment: a run of anchors and filled gaps.
struct Alignment {
  Uint refstart, refend;       // reference bases aligned, 0-based, end exclusive
  Uint querystart, queryend;   // forward query bases aligned, likewise
  std::uint64_t matches;       // columns of two equal bases
  std::uint64_t mismatches;    // other columns of two bases
  std::uint64_t insertions;    // query bases against no reference base (I)
  std::uint64_t deletions;     // reference bases against no query base (D)
  std::uint64_t gapopens;      // runs of I or D
  Uint cigarfirst, cigarcount; // its operations in Alignmentset::cigar
};

// The alignments of one chain, with the working space of their gaps.
struct Alignmentset {
  Alignment *alignments;     // in chain order; block or null
  Uint count, capacity;      // alignments held and allocated
  Uint *cigar;               // operations of every alignment, one after the other; block or null
  Uint cigarcount;           // operations held
  Uint cigarcapacity;        // operations allocated
  Uchar *traceback;          // one byte per cell of the widest gap so far; block or null
  std::size_t tracecapacity; // bytes allocated
  std::uint64_t *rows;       // two band rows of costs (best, ending in a deletion); block or null
  Uint rowcapacity;          // entries allocated
  Uint *gapoperations;       // a gap's operations, backwards; block or null
  Uint gapcapacity;          // entries allocated
};

// Aligns the chain anchors[members[0]], ..., anchors[members[count -
// 1]] (in chain order for its strand: starts ascending on the reference
// and on the strand's query) between reference[0 .. reflen - 1] and the
// query record of querylen bases, into *set, replacing what it held and
// reusing its blocks; release them with freealignmentsstree. strandquery
// is the record as the strand reads it: its bases forward, or on the
// reverse strand (reverse) their reverse complement. Anchors give the
// query's forward positions as for chainanchorsstree; each must lie
// inside both sequences (fatal otherwise), and its bases are counted as
// matches, as the exact match it stands for. Counts its
// work with countworkstree. O(anchored bases + sum over gaps of
// n * min(band, n + m)) time; O(maxgap * band) space beyond the result.
void alignchainstree(const Uchar *reference, Uint reflen, const Uchar *strandquery, Uint querylen,
                     bool reverse, const Anchor *anchors, const Uint *members, Uint count,
                     const Alignoptions *options, Alignmentset *set);

// Releases the blocks of an Alignmentset and clears it. O(slots).
void freealignmentsstree(Alignmentset *set);
// Batches of texts
//
// Many short queries (reads) searched as one scan, so that their walks
// are interleaved and shared out over threads as the slices of a long
// query are. The texts are joined, each followed by a separator that no
// tree text holds (tree texts are nucleotide codes) and that the
// descents never match: no match crosses it, a text's first symbol is
// left-maximal as a query's first is, and a match stopped by it ends as
// at a query's end. Each text yields the rows a scan of it alone
// yields, in the same order, the texts in their order.
// ===================================================================

constexpr Uchar BATCHSEPARATOR = '\n'; // follows each text of a batch but the last

// The texts of a batch joined, each followed by BATCHSEPARATOR, written
// in place by the caller one after the other (copied, reverse
// complemented, cut into runs as it likes) and reused from batch to
// batch. Fields are private to the batch but for reading.
struct Batchtexts {
  Uchar *joined;       // the texts and their separators, space-manager block or null
  Uint *starts;        // where each text starts in joined, and after the last: count + 1
                       // entries, space-manager block or null
  Uint count;          // texts
  Uint length;         // symbols in joined, separators included
  Uint symbolcapacity; // symbols allocated for joined
  Uint textcapacity;   // entries allocated for starts
};

// Appends a text of length symbols to texts and returns where the caller
// writes its symbols (none is BATCHSEPARATOR); the separator after it is
// set. The blocks grow by doubling: O(length) amortised. Fatal when the
// texts would hold more than ~Uint(0) symbols.
Uchar *addbatchtext(Batchtexts *texts, Uint length);

// Empties texts, keeping its blocks for the next batch. O(1).
void clearbatchtexts(Batchtexts *texts);

// Releases the blocks of texts and clears it. O(slots).
void freebatchtexts(Batchtexts *texts);

// A scan of a batch of texts. Fields are private to the batch.
struct Batchscan {
  Matchscan scan;          // the scan of the texts joined: drive it with nextmatchscan
  const Batchtexts *texts; // the texts, as long-lived as the scan
  Uint cursor;             // text of the last row
};

// Starts a scan of the texts for maximal matches or MUM candidates of
// length >= minlength, as startmatchscan with options (which may be
// null). The texts must stay unchanged until endbatchscan. O(1) plus
// startmatchscan's.
void startbatchscan(Batchscan *batch, const Suffixtree *stree, const Batchtexts *texts,
                    Uint minlength, bool mumcandidates, const Scanoptions *options);

// The text of a row of batch->scan, whose query position it turns into
// one in that text. Rows are taken in the scan's order, which is that of
// their query positions: O(texts passed since the last row).
Uint batchtext(Batchscan *batch, Match *match);

// Ends the scan as endmatchscan; the texts stay. O(slices).
void endbatchscan(Batchscan *batch);
