// The suffix tree engine: records, reference encodings and operations.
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

// Receives a finished diagnostic (ending in a newline) and must not
// return: the default writes it to standard error and exits with
// status 1; a host may longjmp out of it instead.
using Fatalhandler = void (*)(const char *diagnostic);

// Installs handler (null: the default); returns the previous one.
Fatalhandler setfatalhandler(Fatalhandler handler);

// Formats a diagnostic and hands it to the fatal handler. O(length).
[[noreturn]] void enginefatal(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

// Called from long engine loops every INTERRUPTSTEPS steps; may longjmp.
using Interrupthandler = void (*)();

// The installed interrupt check, null (none) by default.
extern Interrupthandler engineinterrupt;

// Installs handler (null: none); returns the previous one.
Interrupthandler setinterrupthandler(Interrupthandler handler);

// Steps (characters, nodes, query positions) between interrupt checks.
constexpr Uint INTERRUPTSTEPS = Uint(1) << 16;

// Calls the interrupt check if one is installed. O(1).
inline void checkinterruptstree()
{
  if (engineinterrupt != nullptr)
    engineinterrupt();
}

// Calls the interrupt check when counter is a multiple of INTERRUPTSTEPS.
#define CHECKINTERRUPTSEVERY(COUNTER)                                      \
  do {                                                                    \
    if (((COUNTER) & (INTERRUPTSTEPS - 1)) == 0)                           \
      checkinterruptstree();                                              \
  } while (0)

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
void *allocandusespaceviaptr(const char *file, Uint line, void *ptr,
                             std::size_t size, std::size_t number);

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
#define ALLOCSPACE(PTR, TYPE, NUMBER)                                      \
  static_cast<TYPE *>(allocandusespaceviaptr(__FILE__, Uint(__LINE__),     \
                                             PTR, sizeof(TYPE), NUMBER))
#define DYNAMICSTRDUP(S) dynamicstrdup(__FILE__, Uint(__LINE__), S)
#define FREESPACE(PTR)                                                     \
  do {                                                                    \
    freespaceviaptr(__FILE__, Uint(__LINE__), PTR);                        \
    (PTR) = nullptr;                                                      \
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

constexpr Uint LEAFBIT = 0x40000000;     // reference is a leaf
constexpr Uint NILBIT = 0x80000000;      // no further brother
constexpr Uint SMALLBIT = 0x80000000;    // word 0 of a small node
constexpr Uint NOREFERENCE = 0xFFFFFFFF; // undefined reference
constexpr Uint REFERENCEMASK = 0x3FFFFFFF; // leaf number or branch index
constexpr Uint SMALLMASK = 0x7FFFFFFF;     // child reference of word 0
constexpr Uint LARGEWORDS = 5;           // words of a large branch node
constexpr Uint SMALLWORDS = 3;           // words of a small branch node
constexpr Uint MAXTEXTLEN = 536870908;   // longest text a tree can index
constexpr Uint MAXCHAINLENGTH = 0x7FFFFFFF; // small nodes in one chain

// Selectors of getbranchinfostree.
constexpr Uint WANTDEPTH = 1;
constexpr Uint WANTHEADPOS = 2;
constexpr Uint WANTSUFFIXLINK = 4;
constexpr Uint WANTFIRSTSUCC = 8;
constexpr Uint WANTRIGHTBROTHER = 16;

// Word offsets inside a branch node.
constexpr Uint FIRSTSUCCWORD = 0;
constexpr Uint RIGHTBROTHERWORD = 1;
constexpr Uint DEPTHWORD = 2;      // distance in a small node
constexpr Uint HEADPOSWORD = 3;
constexpr Uint SUFFIXLINKWORD = 4;

constexpr bool isleafreference(Uint ref) { return (ref & LEAFBIT) != 0; }
constexpr bool isnilreference(Uint ref) { return (ref & NILBIT) != 0; }
constexpr Uint referencenumber(Uint ref) { return ref & REFERENCEMASK; }
constexpr Uint makeleafreference(Uint leaf) { return leaf | LEAFBIT; }

// Whether the branch node at btptr is small.
inline bool issmallnode(const Uint *btptr) { return (btptr[0] & SMALLBIT) != 0; }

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

// Decoded branch node, filled by getbranchinfostree.
struct Branchinfo {
  Uint headposition;    // head position of the node
  Uint depth;           // depth of the node
  Uint *suffixlink;     // node reached by the suffix link
  Noderef firstsucc;    // first child
  Noderef rightbrother; // right brother; address null if none
};

// Where the current head occurs, from getheadstringstree.
struct Headstring {
  Uint start;  // a text position of the head
  Uint length; // length of the head
};

// ===================================================================
// Access
// ===================================================================

// Depth of the branch node at btptr, its head position in *headposition.
// A node at or after openchain (construction only) is decoded by the
// open-chain rule, newest being the address of the newest node. O(1).
inline Uint decodebranchstree(const Suffixtree *stree, const Uint *btptr,
                              const Uint *newest, Uint *headposition)
{
  if (stree->openchain != nullptr && btptr >= stree->openchain) {
    Uint k = static_cast<Uint>(newest - btptr) / SMALLWORDS;
    *headposition = stree->leafsinserted - 1 - k;
    return stree->newestdepth + k;
  }
  if (issmallnode(btptr)) {
    Uint distance = btptr[DEPTHWORD];
    const Uint *large = btptr + SMALLWORDS * distance;
    *headposition = large[HEADPOSWORD] - distance;
    return large[DEPTHWORD] + distance;
  }
  *headposition = btptr[HEADPOSWORD];
  return btptr[DEPTHWORD];
}

// Fills the fields of branchinfo selected by whichinfo for the branch
// node at btptr (WANTSUFFIXLINK implies WANTDEPTH). O(1).
void getbranchinfostree(const Suffixtree *stree, Uint whichinfo,
                        Branchinfo *branchinfo, Uint *btptr);

// Decodes the leaf word at leafptr (the leaf's right brother). O(1).
void getleafinfostree(const Suffixtree *stree, Noderef *noderef,
                      const Uint *leafptr);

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

// Builds the suffix tree of text[0 .. textlen - 1]; 0, or -1 with a
// message when textlen > MAXTEXTLEN. O(textlen).
Sint constructstree(Suffixtree *stree, const Uchar *text, Uint textlen);

// As constructstree, reporting progress on texts of 100000 bytes or
// more (null progress: dots on standard error). O(textlen).
Sint constructprogressstree(Suffixtree *stree, const Uchar *text, Uint textlen,
                            Progressfunction progress,
                            Finalprogressfunction finalprogress,
                            void *progressinfo);

// As constructstree, marking in nonmaximal the suffix link targets of
// large nodes. O(textlen).
Sint constructmarkmaxstree(Suffixtree *stree, const Uchar *text, Uint textlen);

// As constructstree, calling processhead with every head. O(textlen).
Sint constructheadstree(Suffixtree *stree, const Uchar *text, Uint textlen,
                        Headfunction processhead, void *processinfo);

// Releases the tables of a constructed tree and nulls their fields.
// O(slots).
void freestree(Suffixtree *stree);

// ===================================================================
// Prefix scans and suffix-link moves
// ===================================================================

// ===================================================================
// Depth-first traversal
// ===================================================================

// ===================================================================
// Match searches
// ===================================================================

// ===================================================================
// Node iterators, leaf counts and overviews
// ===================================================================
