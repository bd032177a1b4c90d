// The suffix tree's tables from its suffix and lcp arrays, bottom up
// (Kasai et al., Abouelhoda et al.): the same words the online
// construction writes. That construction creates branch node j when it
// inserts leaf j, so the nodes lie in the table in the order of their
// head positions, a node's head position being the second smallest of
// its children's smallest leaves. A node is small when the node of the
// next head position is one shorter: that one is its suffix link, made
// right after it. So a first walk finds each node's head position and
// depth, and from them the size and place of every node and the growth
// of the table; a second walk writes the nodes in place.
//
// The suffix link of a large node j of depth d (d >= 2) is the ancestor
// of depth d - 1 of leaf j + 1. The second walk asks for it when it
// meets that leaf: the ancestor is open then, or will be opened above
// an open node as a parent of it. The node waits in a list on that open
// node, the lists threaded through the link words, until the ancestor
// is closed and its place known.
#include "construction.h"

namespace {

constexpr Uint NONODE = 0xFFFFFFFF; // no branch node has this head position
constexpr Uint NOLIST = 0xFFFFFFFF; // end of a waiting list

// Ranks ahead of the walk whose leaves' words are loaded in advance.
constexpr Uint PREFETCHAHEAD = 32;

// Progress counter shares of the stages, in hundredths.
constexpr Uint SORTSHARE = 45, LCPSHARE = 15, DEPTHSHARE = 15;

// Large nodes waiting for their suffix link, threaded through their
// link words. The count spares the load of the last node's word: most
// lists hold one node.
struct Waitlist {
  Uint head;  // the node last added, NOLIST if none
  Uint count; // nodes in the list
};

// A branch node of the walk whose interval is still open.
struct Opennode {
  Uint depth;     // its depth
  Uint min1;      // the smallest of its children's smallest leaves
  Uint min2;      // the second smallest, its head position once closed
  Uint first;     // its first child, NOREFERENCE if none yet
  Uint last;      // its last child so far
  Waitlist self;  // large nodes whose suffix link it is
  Waitlist above; // large nodes whose suffix link is a node not yet open
                  // between it and the open node below it
};

// The open nodes, root first.
struct Openstack {
  Opennode *entries; // space-manager block
  Uint count;        // entries in use
  Uint capacity;     // entries allocated
};

void pushopen(Openstack *stack, Uint depth)
{
  if (stack->count == stack->capacity) {
    stack->capacity *= 2;
    stack->entries = ALLOCSPACE(stack->entries, Opennode, stack->capacity);
  }
  stack->entries[stack->count++] =
      Opennode{depth, NONODE, NONODE, NOREFERENCE, NOREFERENCE, {NOLIST, 0}, {NOLIST, 0}};
}

// Adds a child whose smallest leaf is minleaf to the top node, through
// the visitor's link; a new head position goes to the visitor's
// prefetchhead, mostly well before the node closes. O(1).
template<typename Visitor>
inline void addchild(Visitor &visitor, Openstack *stack, Uint ref, Uint minleaf)
{
  Opennode *parent = stack->entries + stack->count - 1;
  visitor.link(parent, ref, minleaf, stack->count == 1);
  if (minleaf < parent->min1) {
    parent->min2 = parent->min1;
    parent->min1 = minleaf;
  } else if (minleaf < parent->min2) {
    parent->min2 = minleaf;
  } else {
    return;
  }
  if (parent->min2 != NONODE)
    visitor.prefetchhead(parent->min2);
}

// Walks the lcp interval tree of sa (textlen + 1 ranks) bottom up: the
// visitor's link gets every child in order, leaf (after the leaf's
// link) every leaf, close every branch node but the root as it ends
// (returning its reference), adopt every node opened above a closed
// one, closeroot the root. O(textlen).
template<typename Visitor>
void walkintervals(const Uint *sa, const Lcptable *lcp, Uint textlen, Visitor &visitor,
                   const Stageprogress *stage)
{
  Openstack stack{ALLOCSPACE(nullptr, Opennode, 64), 0, 64};
  pushopen(&stack, 0);
  Uint cursor = 0;
  for (Uint r = 0; r <= textlen; r++) {
    if (r + PREFETCHAHEAD <= textlen)
      visitor.prefetch(sa[r + PREFETCHAHEAD]);
    if (r + PREFETCHAHEAD / 2 <= textlen)
      visitor.prefetchnode(sa[r + PREFETCHAHEAD / 2]);
    Uint leaf = sa[r];
    Uint h = r < textlen ? lcpatstree(lcp, r + 1, &cursor) : 0;
    if (h > stack.entries[stack.count - 1].depth)
      pushopen(&stack, h);
    addchild(visitor, &stack, makeleafreference(leaf), leaf);
    visitor.leaf(&stack, leaf);
    while (stack.entries[stack.count - 1].depth > h) {
      Opennode closed = stack.entries[--stack.count];
      Uint ref = visitor.close(&closed);
      if (stack.entries[stack.count - 1].depth < h) {
        pushopen(&stack, h);
        visitor.adopt(stack.entries + stack.count - 1, &closed);
      }
      addchild(visitor, &stack, ref, closed.min1);
      countworkstree(1);
    }
    if ((r & (INTERRUPTWORK - 1)) == INTERRUPTWORK - 1) {
      countworkstree(INTERRUPTWORK);
      stagereport(stage, r, textlen);
    }
  }
  visitor.closeroot(stack.entries);
  FREESPACE(stack.entries);
}

// The first walk: the depth of the node of each head position.
struct Depthwalk {
  Uint *depths; // by head position, NONODE where none

  void prefetch(Uint)
  {
  }
  void prefetchnode(Uint)
  {
  }
  void prefetchhead(Uint k)
  {
    __builtin_prefetch(depths + k, 1);
  }
  void link(Opennode *, Uint, Uint, bool)
  {
  }
  void leaf(Openstack *, Uint)
  {
  }
  Uint close(const Opennode *node)
  {
    depths[node->min2] = node->depth;
    return 0;
  }
  void adopt(Opennode *, const Opennode *)
  {
  }
  void closeroot(Opennode *)
  {
  }
};

// Sizes and places of the nodes of 32 head positions; one load of a
// cache line gives the place of any of them.
struct Placeblock {
  Uint large;  // bit per head position: a large node
  Uint small;  // bit per head position: a small node
  Uint base;   // branch index of the block's first node
  Uint unused; // pads the block to 16 bytes
};

constexpr Uint BLOCKSHIFT = 5; // log2 of the head positions of a block

// Set bits of x, without the call the compiler makes for a processor
// that may lack the instruction. O(1).
inline Uint bitcount(Uint x)
{
  x -= (x >> 1) & 0x55555555U;
  x = (x & 0x33333333U) + ((x >> 2) & 0x33333333U);
  x = (x + (x >> 4)) & 0x0F0F0F0FU;
  return (x * 0x01010101U) >> 24;
}

// Branch index of the node of head position k. O(1).
inline Uint placeof(const Placeblock *blocks, Uint k)
{
  const Placeblock &b = blocks[k >> BLOCKSHIFT];
  Uint below = (Uint(1) << (k & 31)) - 1;
  return b.base + LARGEWORDS * bitcount(b.large & below) + SMALLWORDS * bitcount(b.small & below);
}

inline bool islarge(const Placeblock *blocks, Uint k)
{
  return ((blocks[k >> BLOCKSHIFT].large >> (k & 31)) & 1) != 0;
}

// Blocks for head positions 0 .. textlen. O(1).
Uint blockcount(Uint textlen)
{
  return (textlen >> BLOCKSHIFT) + 1;
}

// Marks each node small or large, the root (head position 0) large, and
// replaces the depth of a small node by its distance to the large node
// ending its chain. O(textlen).
Placeblock *classifynodes(Uint *depths, Uint textlen)
{
  Placeblock *blocks = ALLOCSPACE(nullptr, Placeblock, blockcount(textlen));
  forblocks(0, blockcount(textlen), [&](Uint w) { blocks[w] = Placeblock{0, 0, 0, 0}; });
  blocks[0].large = 1;
  Uint nextdepth = NONODE, distance = 0;
  for (Uint k = textlen; k > 0; k--) {
    Uint d = depths[k];
    Uint bit = Uint(1) << (k & 31);
    if (d != NONODE && nextdepth != NONODE && nextdepth + 1 == d) {
      blocks[k >> BLOCKSHIFT].small |= bit;
      depths[k] = ++distance;
    } else if (d != NONODE) {
      blocks[k >> BLOCKSHIFT].large |= bit;
      distance = 0;
    }
    nextdepth = d;
    if ((k & (INTERRUPTWORK - 1)) == 0)
      countworkstree(INTERRUPTWORK);
  }
  return blocks;
}

// Counts a block's positions as work, 1024 blocks at a time: the loops
// over blocks check for interrupts as often as the loops over positions.
inline void countblockwork(Uint w)
{
  if ((w & 1023) == 0)
    countworkstree(Uint(1024) << BLOCKSHIFT);
}

// Places the nodes in head-position order and replays the growth of
// the branch table as the online construction grows it before each
// node; false when it would exceed maxbranchwords. O(textlen / 32 +
// nodes).
bool placenodes(Placeblock *blocks, Uint textlen, Uint maxbranchwords, Uint *capacity, Uint *used)
{
  Uint words = 0, cap = initialbranchwords(textlen);
  for (Uint w = 0; w < blockcount(textlen); w++) {
    blocks[w].base = words;
    Uint nodes = blocks[w].large | blocks[w].small;
    while (nodes != 0) {
      Uint bit = Uint(__builtin_ctz(nodes));
      nodes &= nodes - 1;
      if ((w > 0 || bit > 0) && words >= cap - LARGEWORDS) {
        if (cap >= MAXBRANCHWORDS)
          return false;
        std::uint64_t grown = std::uint64_t(cap) + branchincrement(textlen);
        cap = grown < MAXBRANCHWORDS ? Uint(grown) : MAXBRANCHWORDS;
        if (cap > maxbranchwords)
          return false;
      }
      words += ((blocks[w].large >> bit) & 1) != 0 ? LARGEWORDS : SMALLWORDS;
    }
    countblockwork(w);
  }
  *capacity = cap;
  *used = words;
  return true;
}

// Writes what the first walk knows of each node but the root, in table
// order: the depth or distance, a large node's head position. O(textlen / 32 + nodes).
void writenodes(Uint *brancharray, const Placeblock *blocks, const Uint *depths, Uint textlen)
{
  Uint *words = brancharray + LARGEWORDS;
  for (Uint w = 0; w < blockcount(textlen); w++) {
    Uint nodes = (blocks[w].large | blocks[w].small) & (w == 0 ? ~Uint(1) : ~Uint(0));
    while (nodes != 0) {
      Uint bit = Uint(__builtin_ctz(nodes));
      nodes &= nodes - 1;
      Uint k = (w << BLOCKSHIFT) + bit;
      words[DEPTHWORD] = depths[k];
      if (((blocks[w].large >> bit) & 1) != 0) {
        words[HEADPOSWORD] = k;
        words += LARGEWORDS;
      } else {
        words += SMALLWORDS;
      }
    }
    countblockwork(w);
  }
}

// Seeds the leaf word of leaf k + 1 with the depth of each large node k
// but the root: the second walk reads it when it meets that leaf, just
// before it writes the word, instead of the node's words far away in
// the table. O(textlen / 32 + nodes).
void seedleafwords(Uint *leafarray, const Uint *brancharray, const Placeblock *blocks, Uint textlen)
{
  const Uint *words = brancharray + LARGEWORDS;
  for (Uint w = 0; w < blockcount(textlen); w++) {
    Uint nodes = (blocks[w].large | blocks[w].small) & (w == 0 ? ~Uint(1) : ~Uint(0));
    while (nodes != 0) {
      Uint bit = Uint(__builtin_ctz(nodes));
      nodes &= nodes - 1;
      if (((blocks[w].large >> bit) & 1) != 0) {
        leafarray[(w << BLOCKSHIFT) + bit + 1] = words[DEPTHWORD];
        words += LARGEWORDS;
      } else {
        words += SMALLWORDS;
      }
    }
    countblockwork(w);
  }
}

// Depth of the node of the greatest head position, 0 if only the root:
// the last node of the table is large.
Uint newestdepth(const Placeblock *blocks, const Uint *depths, Uint textlen)
{
  for (Uint w = blockcount(textlen); w-- > 0;) {
    if (blocks[w].large != 0) {
      Uint k = (w << BLOCKSHIFT) + 31 - Uint(__builtin_clz(blocks[w].large));
      return k > 0 ? depths[k] : 0;
    }
  }
  return 0;
}

// The second walk: writes the child lists, the first children and the
// links.
struct Tablewalk {
  Suffixtree *stree;
  const Placeblock *blocks; // where the nodes lie
  bool marks;               // whether nonmaximal gets the link targets

  Uint *brother(Uint ref) const
  {
    return isleafreference(ref) ? stree->leafarray + referencenumber(ref)
                                : stree->brancharray + ref + RIGHTBROTHERWORD;
  }
  void mark(Uint headposition) const
  {
    if (marks)
      stree->nonmaximal[headposition >> 5] |= 0x80000000U >> (headposition & 31);
  }
  // Threads the large node at branch index node onto list, through its
  // link word.
  void wait(Waitlist *list, Uint node) const
  {
    stree->brancharray[node + SUFFIXLINKWORD] = list->head;
    list->head = node;
    list->count++;
  }

  // Starts loading leaf p's word and the place of node p - 1.
  void prefetch(Uint p)
  {
    __builtin_prefetch(stree->leafarray + p, 1);
    if (p > 0)
      __builtin_prefetch(blocks + ((p - 1) >> BLOCKSHIFT));
  }
  // Starts loading the link word of the large node of head position
  // p - 1, which leaf p is to thread onto a list: its place was loaded
  // PREFETCHAHEAD / 2 ranks before.
  void prefetchnode(Uint p)
  {
    if (p >= 2 && islarge(blocks, p - 1))
      __builtin_prefetch(stree->brancharray + placeof(blocks, p - 1) + SUFFIXLINKWORD, 1);
  }
  // Starts loading the place of the node of head position k.
  void prefetchhead(Uint k)
  {
    __builtin_prefetch(blocks + (k >> BLOCKSHIFT));
  }
  void link(Opennode *parent, Uint ref, Uint minleaf, bool root)
  {
    if (parent->first == NOREFERENCE)
      parent->first = ref;
    else
      *brother(parent->last) = ref;
    parent->last = ref;
    if (root && minleaf < stree->textlen) {
      stree->rootsuccs[stree->text[minleaf]] = ref;
      stree->rootsucccount++;
    }
  }
  // Leaf p asks for the suffix link of the large node of head position
  // p - 1, whose depth its word holds: the ancestor of p one shorter.
  void leaf(Openstack *stack, Uint p)
  {
    if (p < 2 || !islarge(blocks, p - 1))
      return;
    Uint depth = stree->leafarray[p];
    if (depth < 2)
      return;
    Uint node = placeof(blocks, p - 1);
    Uint wanted = depth - 1;
    Uint low = 0, high = stack->count - 1; // entries[low].depth <= wanted
    while (low < high) {
      Uint mid = (low + high + 1) / 2;
      if (stack->entries[mid].depth <= wanted)
        low = mid;
      else
        high = mid - 1;
    }
    Opennode *found = stack->entries + low;
    wait(found->depth == wanted ? &found->self : &found[1].above, node);
  }
  Uint close(const Opennode *node)
  {
    Uint k = node->min2, index = placeof(blocks, k);
    Uint *words = stree->brancharray + index;
    *brother(node->last) = NILBIT;
    bool small = ((blocks[k >> BLOCKSHIFT].small >> (k & 31)) & 1) != 0;
    words[FIRSTSUCCWORD] = node->first | (small ? SMALLBIT : 0);
    if (small) {
      stree->smallcount++;
    } else {
      if (node->depth == 1) {
        words[SUFFIXLINKWORD] = 0;
        mark(0);
      }
      stree->largecount++;
    }
    if (node->depth > stree->maxdepth)
      stree->maxdepth = node->depth;
    Uint j = node->self.head;
    for (Uint left = node->self.count; left > 0; left--) {
      Uint *word = stree->brancharray + j + SUFFIXLINKWORD;
      j = left > 1 ? *word : NOLIST;
      *word = index;
      mark(k);
      countworkstree(1);
    }
    return index;
  }
  // The node opened above closed takes over the nodes waiting there.
  void adopt(Opennode *opened, const Opennode *closed)
  {
    Uint j = closed->above.head;
    for (Uint left = closed->above.count; left > 0; left--) {
      const Uint *words = stree->brancharray + j;
      Uint next = words[SUFFIXLINKWORD];
      wait(words[DEPTHWORD] - 1 == opened->depth ? &opened->self : &opened->above, j);
      j = next;
      countworkstree(1);
    }
  }
  void closeroot(Opennode *root)
  {
    Uint *words = stree->brancharray;
    *brother(root->last) = NILBIT;
    words[FIRSTSUCCWORD] = root->first;
    words[RIGHTBROTHERWORD] = words[DEPTHWORD] = words[HEADPOSWORD] = words[SUFFIXLINKWORD] = 0;
  }
};

// The record of the finished tree as the online construction leaves it.
void finishrecord(Suffixtree *stree, Uint capacity, Uint used, Uint newest)
{
  Uint n = stree->textlen;
  stree->textend = stree->text + n;
  stree->tailstart = stree->textend;
  stree->leafsinserted = n + 1;
  stree->nextleafslot = stree->leafarray + n + 1;
  stree->branchcapacity = capacity;
  stree->branchwordsused = used;
  stree->nextbranchslot = stree->brancharray + used;
  stree->branchlimit = stree->brancharray + capacity - LARGEWORDS;
  stree->headbranch = stree->brancharray;
  stree->headdepth = 0;
  stree->edgelast = nullptr;
  stree->openchain = nullptr;
  stree->chainlength = 0;
  stree->newestdepth = newest;
  stree->leafcounts = nullptr;
}

// The first walk and the places: the depths by head position, then the
// blocks; null (everything released, with the message) when the branch
// table would exceed maxbranchwords.
Placeblock *placetree(const Uint *sa, const Lcptable *lcp, Uint textlen, Uint *depths,
                      Uint maxbranchwords, Uint *capacity, Uint *used, const Stageprogress *stage)
{
  forblocks(0, textlen + 1, [&](Uint k) { depths[k] = NONODE; });
  Depthwalk first{depths};
  walkintervals(sa, lcp, textlen, first, stage);
  Placeblock *blocks = classifynodes(depths, textlen);
  if (placenodes(blocks, textlen, maxbranchwords, capacity, used))
    return blocks;
  FREESPACE(blocks);
  tablelimitmessage(textlen, maxbranchwords);
  return nullptr;
}

} // namespace

Sint constructbottomup(Suffixtree *stree, const Uchar *text, Uint textlen, Progresshooks *progress,
                       bool marks, Uint maxbranchwords)
{
  if (refusedtext(textlen, maxbranchwords))
    return -1;
  Uint *sa = ALLOCSPACE(nullptr, Uint, textlen + 1);
  advisehugepages(sa, sizeof(Uint) * (std::size_t(textlen) + 1));
  Stageprogress stage{progress, 0, Uint(std::uint64_t(textlen) * SORTSHARE / 100)};
  Uchar *ranks = suffixarrayranks(text, textlen, sa, &stage);
  // The lcp computation's work space holds the depths afterwards and
  // then becomes the leaf table, and the ranks become the lcp table:
  // each fresh page costs its clearing by the kernel.
  Uint *depths = ALLOCSPACE(nullptr, Uint, textlen + 2);
  advisehugepages(depths, sizeof(Uint) * (std::size_t(textlen) + 2));
  Lcptable lcp;
  stage = {progress, stage.base + stage.portion, Uint(std::uint64_t(textlen) * LCPSHARE / 100)};
  lcptablestage(ranks, textlen, sa, ranks, &lcp, depths, &stage);
  stage = {progress, stage.base + stage.portion, Uint(std::uint64_t(textlen) * DEPTHSHARE / 100)};
  Uint capacity, used;
  Placeblock *blocks =
      placetree(sa, &lcp, textlen, depths, maxbranchwords, &capacity, &used, &stage);
  if (blocks == nullptr) {
    FREESPACE(depths);
    freelcptablestree(&lcp);
    FREESPACE(sa);
    return -1;
  }
  stree->textlen = textlen;
  stree->text = text;
  stree->brancharray = ALLOCSPACE(nullptr, Uint, capacity);
  advisehugepages(stree->brancharray, sizeof(Uint) * std::size_t(capacity));
  writenodes(stree->brancharray, blocks, depths, textlen);
  Uint newest = newestdepth(blocks, depths, textlen);
  // The second walk writes every leaf word but the last.
  stree->leafarray = depths;
  stree->leafarray[textlen + 1] = 0;
  seedleafwords(stree->leafarray, stree->brancharray, blocks, textlen);
  stree->rootsuccs = ALLOCSPACE(nullptr, Uint, 256);
  for (Uint c = 0; c < 256; c++)
    stree->rootsuccs[c] = NOREFERENCE;
  stree->rootsucccount = stree->maxdepth = stree->largecount = stree->smallcount = 0;
  Tablewalk second{stree, blocks, marks};
  // The counter ends where the online construction's does: at the
  // number of its last step.
  Uint last = textlen > 0 ? textlen - 1 : 0;
  stage = {progress, stage.base + stage.portion, last - stage.base - stage.portion};
  walkintervals(sa, &lcp, textlen, second, &stage);
  finishrecord(stree, capacity, used, newest);
  FREESPACE(blocks);
  freelcptablestree(&lcp);
  FREESPACE(sa);
  if (progress != nullptr) {
    progress->advanceto(last);
    progress->finish(stree);
  }
  return 0;
}
