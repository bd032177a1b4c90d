// The suffix tree engine's inspection layer: what tests and tools use to
// look into a finished tree, and that the product (the SQL module) does
// not: decoded node records, one-shot prefix scans and suffix-link moves,
// depth-first walks with callbacks, node iterators, leaf counts, the
// depth table and overviews. Built as its own library (seqmora_inspect)
// over the engine; the module does not contain it. The naming rule and
// the host hooks are those of suffixtree.h.
#pragma once

#include "suffixtree.h"

// ===================================================================
// Decoded nodes
// ===================================================================

// Selectors of getbranchinfostree.
constexpr Uint WANTDEPTH = 1;
constexpr Uint WANTHEADPOS = 2;
constexpr Uint WANTSUFFIXLINK = 4;
constexpr Uint WANTFIRSTSUCC = 8;
constexpr Uint WANTRIGHTBROTHER = 16;

// Decoded branch node, filled by getbranchinfostree.
struct Branchinfo {
  Uint headposition;    // head position of the node
  Uint depth;           // depth of the node
  Uint *suffixlink;     // node reached by the suffix link
  Noderef firstsucc;    // first child
  Noderef rightbrother; // right brother; address null if none
};

// Fills the fields of branchinfo selected by whichinfo for the branch
// node at btptr (WANTSUFFIXLINK implies WANTDEPTH). O(1).
void getbranchinfostree(const Suffixtree *stree, Uint whichinfo, Branchinfo *branchinfo,
                        Uint *btptr);

// Decodes the leaf word at leafptr (the leaf's right brother). O(1).
void getleafinfostree(const Suffixtree *stree, Noderef *noderef, const Uint *leafptr);

// ===================================================================
// One-shot prefix scans and suffix-link moves
//
// Each runs one descent (descent.h) from its start to its end without
// pausing; the match scan's walks step the same descents with pauses.
// ===================================================================

// The child of the branch node at btptr (of the given depth) whose edge
// starts with symbol, or a nil reference. O(children before it).
Uint findchildstree(const Suffixtree *stree, const Uint *btptr, Uint depth, Uchar symbol);

// Locates string(node) followed by the longest prefix of left..right that
// continues it, skipping the first rescanlength symbols (counted from the
// root) without comparison; a rescanlength beyond the query or a leaf
// edge is cut to fit. Returns null when the whole query was read,
// else the first query symbol that does not fit. O(symbols read +
// children examined).
const Uchar *scanprefixfromnodestree(const Suffixtree *stree, Treelocation *loc, Uint *node,
                                     const Uchar *left, const Uchar *right, Uint rescanlength);

// As scanprefixfromnodestree, continuing from the location inloc, whose
// string ends before left. A scan that never leaves the starting edge
// returns left + symbols read, never null. outloc may be inloc. O(symbols
// read + children examined).
const Uchar *scanprefixstree(const Suffixtree *stree, Treelocation *outloc,
                             const Treelocation *inloc, const Uchar *left, const Uchar *right,
                             Uint rescanlength);

// As scanprefixfromnodestree, appending every branch node entered below
// node to path. O(symbols read + children examined + nodes appended).
const Uchar *findprefixpathfromnodestree(const Suffixtree *stree, Patharray *path,
                                         Treelocation *loc, Uint *node, const Uchar *left,
                                         const Uchar *right, Uint rescanlength);

// As scanprefixstree, appending the first branch node reached and every
// one entered below it to path. O(as scanprefixstree + nodes appended).
const Uchar *findprefixpathstree(const Suffixtree *stree, Patharray *path, Treelocation *outloc,
                                 const Treelocation *inloc, const Uchar *left, const Uchar *right,
                                 Uint rescanlength);

// Locates string(node) followed by left..right, which must occur in the
// text; compares only the first symbol of each edge. O(edges passed +
// children examined).
void rescanstree(const Suffixtree *stree, Treelocation *loc, Uint *node, const Uchar *left,
                 const Uchar *right);

// Moves inloc (stringlength >= 1) to the location of its string without
// the first symbol. outloc may be inloc. O(edges rescanned + children
// examined).
void linklocstree(const Suffixtree *stree, Treelocation *outloc, const Treelocation *inloc);

// ===================================================================
// Depth-first traversal
// ===================================================================

// Called for every leaf; non-zero ends the traversal with -1. lcanode is
// the parent of the node the walk last moved right from, null at first.
using Processleaf = Sint (*)(Uint leafnumber, Uint *lcanode, void *info);
// Called before a branch node's subtree; false skips the subtree.
using Processbranch1 = bool (*)(Uint *node, void *info);
// Called after an accepted subtree; non-zero ends the traversal with -2.
using Processbranch2 = Sint (*)(Uint *node, void *info);
// Asked before every step; true ends the traversal with 0.
using Stopcheck = bool (*)(void *stopinfo);

constexpr Uint LEAFLISTINCREMENT = 256; // growth step of a Leaflist

// Leaf numbers collected by makeleaflist.
struct Leaflist {
  Uint *entries; // space-manager block, or null
  Uint capacity; // entries allocated
  Uint count;    // entries in use
};

// Walks the subtree below start depth-first, children in list order,
// without recursion; the start node gets no branch callbacks. Both branch
// callbacks or neither; stopcheck may be null. Returns 0, -1 (processleaf)
// or -2 (processbranch2). O(nodes visited).
Sint depthfirststree(const Suffixtree *stree, const Noderef *start, Processleaf processleaf,
                     Processbranch1 processbranch1, Processbranch2 processbranch2,
                     Stopcheck stopcheck, void *stopinfo, void *info);

// Appends the leaf numbers below start to leaflist in traversal order;
// 0, or -1 if the traversal failed. O(nodes visited).
Sint makeleaflist(const Suffixtree *stree, Leaflist *leaflist, const Noderef *start);

// Leaf callback of makeleaflist: appends leafnumber to the Leaflist info.
// O(1) amortised.
Sint insertinleaflist(Uint leafnumber, Uint *lcanode, void *info);

// ===================================================================
// Node iterators
// ===================================================================

// --- Storage-order and child iteration ---

// The root, or null when the tree has no branch node. O(1).
Uint *firstbranchingnode(const Suffixtree *stree);

// The branch node after btptr in storage order, or null at the end or
// when btptr lies outside the used branch table. O(1).
Uint *nextbranchingnode(const Suffixtree *stree, Uint *btptr);

// Leaf 0. O(1).
Uint *firstleaf(const Suffixtree *stree);

// The leaf after leafptr, or null for leaf textlen and for addresses
// outside the leaf table. O(1).
Uint *nextleaf(const Suffixtree *stree, Uint *leafptr);

// out = the root, or null (out untouched) without branch nodes. O(1).
Noderef *firstnode(const Suffixtree *stree, Noderef *out);

// The node after current in the order: branch nodes in storage order,
// then leaves 0 .. textlen; written to out, null at the end. O(1).
Noderef *nextnode(const Suffixtree *stree, const Noderef *current, Noderef *out);

// out = the first child of the branch node btptr, or null when btptr
// lies outside the used branch table. O(1).
Noderef *firstsucc(const Suffixtree *stree, Uint *btptr, Noderef *out);

// Replaces node by its right brother, or returns null (node untouched)
// when it has none. O(1).
Noderef *rightbrother(const Suffixtree *stree, Noderef *node);

// --- Depth-first iteration ---

// State of a depth-first iteration; the iteration owns the stack block,
// which grows by STACKINCREMENT entries.
struct Dfsstate {
  Uchar ascending; // the current branch node is reported on the way up
  Uint **stack;    // open branch nodes, the start node first
  Uint capacity;   // entries allocated
  Uint height;     // entries in use
};
static_assert(std::is_trivial_v<Dfsstate> && std::is_standard_layout_v<Dfsstate>);

// Starts a depth-first iteration below node and replaces node by the
// first node of the order; a leaf is returned unchanged and the state
// left untouched. O(1).
Noderef *firstnodedfs(const Suffixtree *stree, Dfsstate *state, Noderef *node);

// Replaces node by the next node of the depth-first order (branch nodes
// twice, leaves once, the start node never) and returns it; null at the
// end, when the stack has been released. O(1) amortised.
Noderef *nextnodedfs(const Suffixtree *stree, Noderef *node, Dfsstate *state);

// ===================================================================
// Leaf counts and two-leaf test
// ===================================================================

// Stores the number of leaves below every branch node other than the
// root in stree->leafcounts, releasing a previous table; returns 0.
// O(nodes).
Sint addleafcountsstree(Suffixtree *stree);

// Leaf count of the branch node btptr (0 for the root), after
// addleafcountsstree. O(1).
Uint getleafcountstree(const Suffixtree *stree, Uint *btptr);

// Whether the first two children of btptr are its only children and
// both leaves; writes the leaf numbers it finds, smaller first. O(1).
bool exactlytwoleavesstree(const Suffixtree *stree, Uint *twoleaves, const Uint *btptr);

// ===================================================================
// Depth table and overviews
// ===================================================================

// Numbers of branch nodes per depth.
struct Depthtable {
  Uint *counts;  // count per depth, space-manager block or null
  Uint capacity; // entries allocated
  Uint used;     // greatest depth counted + 1
};

constexpr Uint DEPTHTABINCREMENT = 128; // room beyond the deepest node seen

// Called per branch node with its depth and head position; the result is
// ignored.
using Nodefunction = Sint (*)(const Suffixtree *stree, Uint *btptr, Uint depth, Uint headposition,
                              void *info);
// Called per leaf child; the result is ignored.
using Leaffunction = Sint (*)(const Suffixtree *stree, Uint leafnumber, void *info);
// Called per branch child; the result is ignored.
using Branchfunction = Sint (*)(const Suffixtree *stree, Uint *btptr, void *info);
// Called per symbol of a path; the result is ignored.
using Symbolfunction = Sint (*)(Uint symbol, void *info);

// Adds every branch node, root included, to the count of its depth.
// O(nodes + deepest depth).
void makedepthtabstree(Depthtable *depthtable, const Suffixtree *stree);

// Prints "Depth <depth> <count>" for every non-zero count on standard
// output. O(used).
void showdepthtab(const Depthtable *depthtable);

// Calls nodefunction for every branch node in storage order, skipping
// the root when withoutroot is non-zero. O(nodes).
void overallstree(const Suffixtree *stree, Uchar withoutroot, Nodefunction nodefunction,
                  void *info);

// Calls nodefunction for every branch node other than the root that is
// no branch node's suffix link target; needs maximality marks (fatal
// otherwise). O(nodes).
void overmaximalstree(const Suffixtree *stree, Nodefunction nodefunction, void *info);

// Calls processleaf for the leaf children and processbranch for the
// branch children of btptr, in list order; either may be null, not both
// (fatal). O(children).
void oversuccsstree(const Suffixtree *stree, const Uint *btptr, Leaffunction processleaf,
                    Branchfunction processbranch, void *info);

// Calls showsymbol for each symbol of the string of btptr. O(depth).
void showpathstree(const Suffixtree *stree, Uint *btptr, Symbolfunction showsymbol, void *info);

// --- Successor locations ---

// A location one symbol below another.
struct Succlocation {
  Uint edgerest; // label symbols of the edge below the location
  Uint lastpos;  // text position of the symbol just read (textlen: end marker)
  Uchar toleaf;  // 1 when the node below is a leaf
  Uint *address; // the node at the lower end of the edge
};
static_assert(std::is_trivial_v<Succlocation> && std::is_standard_layout_v<Succlocation>);
static_assert(offsetof(Succlocation, address) - offsetof(Succlocation, toleaf) ==
                  offsetof(Noderef, address),
              "toleaf and address are laid out as a Noderef");

// Successor locations, owned by the caller.
struct Succlocationlist {
  Succlocation *entries; // space-manager block, or null
  Uint capacity;         // entries allocated
  Uint count;            // entries in use
};

// Appends the locations one symbol below the root, the end marker left
// out, growing the list as needed. O(root children).
void rootsucclocationsstree(const Suffixtree *stree, Succlocationlist *list);

// Replaces the list's content by the locations one symbol below
// location (a point inside an edge or a branch node), leaving out the
// end marker when skipendmarker is non-zero. O(children).
void succlocationsstree(const Suffixtree *stree, Uchar skipendmarker, const Succlocation *location,
                        Succlocationlist *list);
