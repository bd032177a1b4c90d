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

// Progress counter shares of the stages, in hundredths.
constexpr Uint SORTSHARE = 45, LCPSHARE = 15, DEPTHSHARE = 15;

// A branch node of the walk whose interval is still open.
struct Opennode {
  Uint depth; // its depth
  Uint min1;  // the smallest of its children's smallest leaves
  Uint min2;  // the second smallest, its head position once closed
  Uint first; // its first child, NOREFERENCE if none yet
  Uint last;  // its last child so far
  Uint self;  // large nodes whose suffix link it is (a list)
  Uint above; // large nodes whose suffix link is a node not yet open
              // between it and the open node below it (a list)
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
      Opennode{depth, NONODE, NONODE, NOREFERENCE, NOREFERENCE, NOLIST, NOLIST};
}

// Adds a child whose smallest leaf is minleaf to the top node, through
// the visitor's link. O(1).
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
  }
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

// Sizes and places of the nodes by head position.
struct Nodeplaces {
  std::uint64_t *large; // bit per head position: a large node
  std::uint64_t *small; // bit per head position: a small node
  Uint *base;           // per 64 head positions: index of the first node
  Uint words;           // words of each
};

// Branch index of the node of head position k. O(1).
inline Uint placeof(const Nodeplaces *places, Uint k)
{
  Uint w = k >> 6;
  std::uint64_t below = (std::uint64_t(1) << (k & 63)) - 1;
  return places->base[w] + LARGEWORDS * Uint(__builtin_popcountll(places->large[w] & below)) +
         SMALLWORDS * Uint(__builtin_popcountll(places->small[w] & below));
}

inline bool hasbit(const std::uint64_t *bits, Uint k)
{
  return ((bits[k >> 6] >> (k & 63)) & 1) != 0;
}

inline void putbit(std::uint64_t *bits, Uint k)
{
  bits[k >> 6] |= std::uint64_t(1) << (k & 63);
}

// Marks each node small or large, the root (head position 0) large, and
// replaces the depth of a small node by its distance to the large node
// ending its chain. O(textlen).
void classifynodes(Nodeplaces *places, Uint *depths, Uint textlen)
{
  places->words = (textlen + 1) / 64 + 1;
  places->large = ALLOCSPACE(nullptr, std::uint64_t, places->words);
  places->small = ALLOCSPACE(nullptr, std::uint64_t, places->words);
  places->base = ALLOCSPACE(nullptr, Uint, places->words);
  for (Uint w = 0; w < places->words; w++)
    places->large[w] = places->small[w] = 0;
  putbit(places->large, 0);
  Uint nextdepth = NONODE, distance = 0;
  for (Uint k = textlen; k > 0; k--) {
    Uint d = depths[k];
    if (d != NONODE && nextdepth != NONODE && nextdepth + 1 == d) {
      putbit(places->small, k);
      depths[k] = ++distance;
    } else if (d != NONODE) {
      putbit(places->large, k);
      distance = 0;
    }
    nextdepth = d;
    if ((k & (INTERRUPTWORK - 1)) == 0)
      countworkstree(INTERRUPTWORK);
  }
}

// Places the nodes in head-position order and replays the growth of
// the branch table as the online construction grows it before each
// node; false when it would exceed maxbranchwords. O(textlen / 64 +
// nodes).
bool placenodes(Nodeplaces *places, Uint textlen, Uint maxbranchwords, Uint *capacity, Uint *used)
{
  Uint words = 0, cap = initialbranchwords(textlen);
  for (Uint w = 0; w < places->words; w++) {
    places->base[w] = words;
    std::uint64_t nodes = places->large[w] | places->small[w];
    while (nodes != 0) {
      Uint bit = Uint(__builtin_ctzll(nodes));
      nodes &= nodes - 1;
      if (w > 0 || bit > 0) {
        if (words >= cap - LARGEWORDS) {
          std::uint64_t grown = std::uint64_t(cap) + branchincrement(textlen);
          if (cap >= MAXBRANCHWORDS)
            return false;
          cap = grown < MAXBRANCHWORDS ? Uint(grown) : MAXBRANCHWORDS;
          if (cap > maxbranchwords)
            return false;
        }
      }
      words += ((places->large[w] >> bit) & 1) != 0 ? LARGEWORDS : SMALLWORDS;
    }
    countworkstree(1);
  }
  *capacity = cap;
  *used = words;
  return true;
}

void freeplaces(Nodeplaces *places)
{
  FREESPACE(places->large);
  FREESPACE(places->small);
  FREESPACE(places->base);
}

// The second walk: writes the child lists, the nodes and the links.
struct Tablewalk {
  Suffixtree *stree;
  const Uint *depths;       // depth of a large node, distance of a small one
  const Nodeplaces *places; // where the nodes lie
  bool marks;               // whether nonmaximal gets the link targets

  Uint *brother(Uint ref) const
  {
    return isleafreference(ref) ? stree->leafarray + referencenumber(ref)
                                : stree->brancharray + ref + RIGHTBROTHERWORD;
  }
  Uint *linkword(Uint k) const
  {
    return stree->brancharray + placeof(places, k) + SUFFIXLINKWORD;
  }
  void mark(Uint headposition) const
  {
    if (marks)
      stree->nonmaximal[headposition >> 5] |= 0x80000000U >> (headposition & 31);
  }
  // Threads the large node of head position k onto list.
  void wait(Uint *list, Uint k) const
  {
    *linkword(k) = *list;
    *list = k;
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
  // p - 1: the ancestor of p one shorter.
  void leaf(Openstack *stack, Uint p)
  {
    if (p < 2 || !hasbit(places->large, p - 1) || depths[p - 1] < 2)
      return;
    Uint wanted = depths[p - 1] - 1;
    Uint low = 0, high = stack->count - 1; // entries[low].depth <= wanted
    while (low < high) {
      Uint mid = (low + high + 1) / 2;
      if (stack->entries[mid].depth <= wanted)
        low = mid;
      else
        high = mid - 1;
    }
    Opennode *found = stack->entries + low;
    if (found->depth == wanted)
      wait(&found->self, p - 1);
    else
      wait(&found[1].above, p - 1);
  }
  Uint close(const Opennode *node)
  {
    Uint k = node->min2, index = placeof(places, k);
    Uint *words = stree->brancharray + index;
    *brother(node->last) = NILBIT;
    if (hasbit(places->small, k)) {
      words[FIRSTSUCCWORD] = node->first | SMALLBIT;
      words[DEPTHWORD] = depths[k];
      stree->smallcount++;
    } else {
      words[FIRSTSUCCWORD] = node->first;
      words[DEPTHWORD] = node->depth;
      words[HEADPOSWORD] = k;
      if (node->depth == 1) {
        words[SUFFIXLINKWORD] = 0;
        mark(0);
      }
      stree->largecount++;
    }
    if (node->depth > stree->maxdepth)
      stree->maxdepth = node->depth;
    for (Uint j = node->self; j != NOLIST;) {
      Uint *word = linkword(j);
      j = *word;
      *word = index;
      mark(k);
      countworkstree(1);
    }
    return index;
  }
  // The node opened above closed takes over the nodes waiting there.
  void adopt(Opennode *opened, const Opennode *closed)
  {
    for (Uint j = closed->above; j != NOLIST;) {
      Uint next = *linkword(j);
      wait(depths[j] - 1 == opened->depth ? &opened->self : &opened->above, j);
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

// Depth of the node of the greatest head position, 0 if only the root.
Uint newestdepth(const Nodeplaces *places, const Uint *depths)
{
  for (Uint w = places->words; w-- > 0;) {
    if (places->large[w] != 0) {
      Uint k = 64 * w + 63 - Uint(__builtin_clzll(places->large[w]));
      return k > 0 ? depths[k] : 0;
    }
  }
  return 0;
}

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

// The tables of a tree whose nodes are placed: allocated, the root's
// successors empty. O(textlen).
void allocatetables(Suffixtree *stree, Uint capacity)
{
  stree->leafarray = ALLOCSPACE(nullptr, Uint, stree->textlen + 2);
  stree->rootsuccs = ALLOCSPACE(nullptr, Uint, 256);
  stree->brancharray = ALLOCSPACE(nullptr, Uint, capacity);
  for (Uint c = 0; c < 256; c++)
    stree->rootsuccs[c] = NOREFERENCE;
  stree->rootsucccount = 0;
  stree->maxdepth = stree->largecount = stree->smallcount = 0;
}

} // namespace

Sint constructbottomup(Suffixtree *stree, const Uchar *text, Uint textlen, Progresshooks *progress,
                       bool marks, Uint maxbranchwords)
{
  if (refusedtext(textlen, maxbranchwords))
    return -1;
  stree->textlen = textlen;
  stree->text = text;
  Uint *sa = ALLOCSPACE(nullptr, Uint, textlen + 1);
  Stageprogress stage{progress, 0, Uint(std::uint64_t(textlen) * SORTSHARE / 100)};
  suffixarraystage(text, textlen, sa, &stage);
  Lcptable lcp;
  stage = {progress, stage.base + stage.portion, Uint(std::uint64_t(textlen) * LCPSHARE / 100)};
  lcptablestage(text, textlen, sa, &lcp, &stage);
  Uint *depths = ALLOCSPACE(nullptr, Uint, textlen + 1);
  for (Uint k = 0; k <= textlen; k++)
    depths[k] = NONODE;
  Depthwalk first{depths};
  stage = {progress, stage.base + stage.portion, Uint(std::uint64_t(textlen) * DEPTHSHARE / 100)};
  walkintervals(sa, &lcp, textlen, first, &stage);
  Nodeplaces places;
  classifynodes(&places, depths, textlen);
  Uint capacity, used;
  if (!placenodes(&places, textlen, maxbranchwords, &capacity, &used)) {
    freeplaces(&places);
    FREESPACE(depths);
    freelcptablestree(&lcp);
    FREESPACE(sa);
    tablelimitmessage(textlen, maxbranchwords);
    return -1;
  }
  allocatetables(stree, capacity);
  Tablewalk second{stree, depths, &places, marks};
  // The counter ends where the online construction's does: at the
  // number of its last step.
  Uint last = textlen > 0 ? textlen - 1 : 0;
  stage = {progress, stage.base + stage.portion, last - stage.base - stage.portion};
  walkintervals(sa, &lcp, textlen, second, &stage);
  finishrecord(stree, capacity, used, newestdepth(&places, depths));
  freeplaces(&places);
  FREESPACE(depths);
  freelcptablestree(&lcp);
  FREESPACE(sa);
  if (progress != nullptr) {
    progress->advanceto(last);
    progress->finish(stree);
  }
  return 0;
}
