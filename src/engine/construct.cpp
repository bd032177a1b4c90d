// Linear-time suffix tree construction (McCreight), one body for every
// set of construction options: the service picks the hooks the body
// calls at its hook points, the child finding its Finder policy. A
// Finder policy decides how the child of a node is found:
// by walking the node's list of children (Listfinder), or through a side
// index of the build (Indexfinder, childindex.h) that the construction
// keeps beside the lists. Both write the same words; the index only
// replaces the search and is released before the tree is returned.
#include "childindex.h"
#include "construction.h"

#include <cstdio>

namespace {

constexpr Uint ENDMARKER = 256;        // first "byte" of an end-marker edge
constexpr Uint UNBOUNDED = 0xFFFFFFFF; // match limit of a leaf edge
// Shortest text built with the side index. Below it the tables stay in
// the cache and the walk of short lists is as fast (random DNA, side
// index against list walk: 100000 bytes 1.08 times the time, 200000
// bytes 0.94, 1000000 bytes 0.82).
constexpr Uint INDEXMINIMUM = 200000;

// Address of the brother word of a child reference. O(1).
inline Uint *brotherword(const Suffixtree *stree, Uint ref)
{
  return isleafreference(ref) ? stree->leafarray + referencenumber(ref)
                              : stree->brancharray + ref + RIGHTBROTHERWORD;
}

// Depth and head position of a node met while the newest node is
// uncommitted (it lies at nextbranchslot). O(1).
inline Uint nodedepth(const Suffixtree *stree, const Uint *btptr, Uint *headposition)
{
  return decodebranchstree(stree, btptr, stree->nextbranchslot, headposition);
}

// First byte of the edge into child ref below a node of depth hd, or
// ENDMARKER for the end-marker edge. O(1).
inline Uint firstedgebyte(const Suffixtree *stree, Uint ref, Uint hd)
{
  if (isleafreference(ref)) {
    Uint pos = hd + referencenumber(ref);
    return pos == stree->textlen ? ENDMARKER : stree->text[pos];
  }
  Uint headposition;
  nodedepth(stree, stree->brancharray + ref, &headposition);
  return stree->text[hd + headposition];
}

// Number of leading bytes (at most limit) where label and tail agree,
// the tail ending before textend. The label never reaches textend
// first: it starts at an earlier text position. O(result).
inline Uint matchtail(const Uchar *label, const Uchar *tail, const Uchar *textend, Uint limit)
{
  Uint m = 0;
  while (m < limit && tail + m < textend && label[m] == tail[m])
    m++;
  return m;
}

// The child of headbranch whose edge starts with byte b, or nil, by
// walking the list; sets splitleft to the child before b's place.
// O(children passed).
Uint walkchildren(Suffixtree *stree, Uint b)
{
  Uint left = NOREFERENCE;
  Uint child = stree->headbranch[FIRSTSUCCWORD] & SMALLMASK;
  Uint first;
  while ((first = firstedgebyte(stree, child, stree->headdepth)) < b) {
    left = child;
    child = *brotherword(stree, child);
    if (isnilreference(child))
      break;
  }
  stree->splitleft = left;
  return isnilreference(child) || first > b ? NILBIT : child;
}

// Last child of headbranch. O(children).
Uint walklastchild(const Suffixtree *stree)
{
  Uint child = stree->headbranch[FIRSTSUCCWORD] & SMALLMASK;
  for (Uint next = *brotherword(stree, child); !isnilreference(next);
       next = *brotherword(stree, child))
    child = next;
  return child;
}

// Finds children by walking lists; keeps nothing beside the tree.
struct Listfinder {
  void open(const Uchar *, Uint, Uint)
  {
  }
  void grow(Uint)
  {
  }
  void close()
  {
  }
  // The child of headbranch starting with b, or nil; sets splitleft.
  Uint find(Suffixtree *stree, Uint b)
  {
    return walkchildren(stree, b);
  }
  // The last child of headbranch, which has no end-marker child.
  Uint last(const Suffixtree *stree)
  {
    return walklastchild(stree);
  }
  // ref became the child of headbranch starting with b.
  void linkchild(const Suffixtree *, Uint, Uint)
  {
  }
  // The new branch node at branch index node has the children
  // first (starting with b) and, if more is true, second (with c).
  void newnode(Uint, Uint, Uint, bool, Uint, Uint)
  {
  }
  // Starts loading what find reads of the branch node at index node;
  // the list walk gains nothing from it.
  void prefetch(const Suffixtree *, Uint)
  {
  }
};

// Finds children through the side index, walking the list where a
// node has a child whose first byte has no slot.
struct Indexfinder {
  Childindex index;

  void open(const Uchar *text, Uint textlen, Uint capacity)
  {
    openchildindex(&index, text, textlen, capacity);
  }
  void grow(Uint capacity)
  {
    growchildindex(&index, capacity);
  }
  void close()
  {
    closechildindex(&index);
  }
  Uint *headentry(const Suffixtree *stree) const
  {
    return childentry(&index, static_cast<Uint>(stree->headbranch - stree->brancharray));
  }
  Uint find(Suffixtree *stree, Uint b)
  {
    Uint child;
    if (getchildentry(&index, headentry(stree), b, &child, &stree->splitleft))
      return child;
    return walkchildren(stree, b);
  }
  Uint last(const Suffixtree *stree)
  {
    Uint child;
    if (getlastchildentry(headentry(stree), &child))
      return child;
    return walklastchild(stree);
  }
  void linkchild(const Suffixtree *stree, Uint b, Uint ref)
  {
    putchildentry(&index, headentry(stree), b, ref);
  }
  void prefetch(const Suffixtree *stree, Uint node)
  {
    __builtin_prefetch(stree->brancharray + node);
    __builtin_prefetch(childentry(&index, node));
  }
  void newnode(Uint node, Uint b, Uint first, bool more, Uint c, Uint second)
  {
    Uint *entry = childentry(&index, node);
    clearchildentry(entry);
    putchildentry(&index, entry, b, first);
    if (more)
      putchildentry(&index, entry, c, second);
  }
};

// Suffix link of headbranch for the current head. O(1).
Uint *headlink(const Suffixtree *stree)
{
  const Uint *head = stree->headbranch;
  if (issmallnode(head))
    return stree->headbranch + SMALLWORDS;
  if (stree->headdepth == 1)
    return stree->brancharray;
  if (stree->headdepth == 2) {
    const Uchar *second = stree->edgelast == nullptr
                              ? stree->tailstart - 1
                              : stree->tailstart - (stree->edgelast - stree->edgefirst) - 2;
    return stree->brancharray + stree->rootsuccs[*second];
  }
  return stree->brancharray + head[SUFFIXLINKWORD];
}

void initSuffixtree(Suffixtree *stree, const Uchar *text, Uint textlen)
{
  stree->branchcapacity = initialbranchwords(textlen);
  stree->leafarray = ALLOCSPACE(nullptr, Uint, textlen + 2);
  stree->rootsuccs = ALLOCSPACE(nullptr, Uint, 256);
  stree->brancharray = ALLOCSPACE(nullptr, Uint, stree->branchcapacity);
  stree->textlen = textlen;
  stree->text = text;
  stree->textend = text + textlen;
  stree->tailstart = text;
  stree->branchlimit = stree->brancharray + stree->branchcapacity - LARGEWORDS;
  stree->headbranch = stree->brancharray;
  stree->headdepth = 0;
  stree->edgelast = nullptr;
  stree->maxdepth = 0;
  for (Uint c = 0; c < 256; c++)
    stree->rootsuccs[c] = NOREFERENCE;
  Uint *root = stree->brancharray;
  root[FIRSTSUCCWORD] = LEAFBIT;
  root[RIGHTBROTHERWORD] = 0;
  root[DEPTHWORD] = 0;
  root[HEADPOSWORD] = 0;
  root[SUFFIXLINKWORD] = 0;
  stree->branchwordsused = LARGEWORDS;
  stree->nextbranchslot = stree->brancharray + LARGEWORDS;
  if (textlen > 0)
    stree->rootsuccs[text[0]] = LEAFBIT;
  stree->leafarray[0] = 0;
  stree->leafsinserted = 1;
  stree->nextleafslot = stree->leafarray + 1;
  stree->openchain = nullptr;
  stree->chainlength = 0;
  stree->splitchild = NOREFERENCE;
  stree->splitleft = NOREFERENCE;
  stree->smallcount = 0;
  stree->largecount = 0;
  stree->leafcounts = nullptr;
}

// Moves down from headbranch over edgefirst .. edgelast, comparing only
// the first byte of each edge; each edge counts as work. O(edges passed).
template<typename Finder>
void rescan(Suffixtree *stree, Finder &finder)
{
  Uint headposition;
  if (stree->headdepth == 0) {
    Uint c = stree->rootsuccs[*stree->edgefirst];
    if (isleafreference(c)) {
      stree->splitchild = c;
      return;
    }
    Uint *node = stree->brancharray + c;
    Uint d = nodedepth(stree, node, &headposition);
    Uint w = static_cast<Uint>(stree->edgelast - stree->edgefirst) + 1;
    if (d > w) {
      stree->splitchild = c;
      return;
    }
    stree->headbranch = node;
    stree->headdepth = d;
    if (d == w) {
      stree->edgelast = nullptr;
      return;
    }
    stree->edgefirst += d;
  }
  for (;;) {
    countworkstree(1);
    Uint child = finder.find(stree, *stree->edgefirst); // always found
    if (isleafreference(child)) {
      stree->splitchild = child;
      return;
    }
    Uint *node = stree->brancharray + child;
    Uint d = nodedepth(stree, node, &headposition);
    Uint e = d - stree->headdepth;
    Uint w = static_cast<Uint>(stree->edgelast - stree->edgefirst) + 1;
    if (e > w) {
      stree->splitchild = child;
      return;
    }
    stree->headbranch = node;
    stree->headdepth = d;
    if (e == w) {
      stree->edgelast = nullptr;
      return;
    }
    stree->edgefirst += e;
  }
}

// Ends the head inside the edge of child, m bytes of it matched from
// label on. O(1).
inline void endinedge(Suffixtree *stree, Uint child, const Uchar *label, Uint m)
{
  stree->edgefirst = label;
  stree->edgelast = label + m - 1;
  stree->splitchild = child;
}

// Follows the tail byte by byte from the root (headdepth 0); returns
// whether the head reached a branch node to scan on from. O(bytes read).
bool scanroot(Suffixtree *stree)
{
  if (stree->tailstart == stree->textend || stree->rootsuccs[*stree->tailstart] == NOREFERENCE) {
    stree->edgelast = nullptr;
    return false;
  }
  Uint c = stree->rootsuccs[*stree->tailstart];
  if (isleafreference(c)) {
    const Uchar *label = stree->text + referencenumber(c);
    Uint m = 1 + matchtail(label + 1, stree->tailstart + 1, stree->textend, UNBOUNDED);
    stree->tailstart += m;
    endinedge(stree, c, label, m);
    return false;
  }
  Uint headposition;
  Uint *node = stree->brancharray + c;
  Uint d = nodedepth(stree, node, &headposition);
  const Uchar *label = stree->text + headposition;
  Uint m = 1 + matchtail(label + 1, stree->tailstart + 1, stree->textend, d - 1);
  stree->tailstart += m;
  if (m < d) {
    endinedge(stree, c, label, m);
    return false;
  }
  stree->headbranch = node;
  stree->headdepth = d;
  return true;
}

// Extends the head by the tail from the branch node headbranch on.
// O(bytes read + children passed).
template<typename Finder>
void scanprefix(Suffixtree *stree, Finder &finder)
{
  if (stree->headdepth == 0 && !scanroot(stree))
    return;
  for (;;) {
    Uint hd = stree->headdepth;
    if (stree->tailstart == stree->textend) {
      stree->splitchild = NILBIT;
      stree->splitleft = finder.last(stree);
      stree->edgelast = nullptr;
      return;
    }
    Uint child = finder.find(stree, *stree->tailstart);
    if (isnilreference(child)) {
      stree->edgelast = nullptr;
      return;
    }
    if (isleafreference(child)) {
      const Uchar *label = stree->text + hd + referencenumber(child);
      Uint m = 1 + matchtail(label + 1, stree->tailstart + 1, stree->textend, UNBOUNDED);
      stree->tailstart += m;
      endinedge(stree, child, label, m);
      return;
    }
    Uint headposition;
    Uint *node = stree->brancharray + child;
    Uint d = nodedepth(stree, node, &headposition);
    Uint e = d - hd;
    const Uchar *label = stree->text + hd + headposition;
    Uint m = 1 + matchtail(label + 1, stree->tailstart + 1, stree->textend, e - 1);
    stree->tailstart += m;
    if (m < e) {
      endinedge(stree, child, label, m);
      return;
    }
    stree->headbranch = node;
    stree->headdepth = d;
  }
}

// Marks every node of the open chain small, ending at the large node q;
// the chain's nodes count as work. O(chain length).
void closechain(Suffixtree *stree, Uint *q)
{
  countworkstree(stree->chainlength);
  for (Uint k = 1; k <= stree->chainlength; k++) {
    q[-static_cast<std::ptrdiff_t>(SMALLWORDS * k)] |= SMALLBIT;
    q[-static_cast<std::ptrdiff_t>(SMALLWORDS * k) + DEPTHWORD] = k;
  }
  stree->chainlength = 0;
  stree->openchain = nullptr;
}

// Commits the newest node large with suffix link index link. O(chain).
void commitlarge(Suffixtree *stree, Uint link)
{
  Uint *newest = stree->nextbranchslot;
  newest[SUFFIXLINKWORD] = link;
  closechain(stree, newest);
  stree->branchwordsused += LARGEWORDS;
  stree->nextbranchslot += LARGEWORDS;
  stree->largecount++;
}

// Commits the newest node after the rescan of its suffix; returns
// whether a scan follows. O(1) amortised.
template<typename Hooks>
bool commitnewest(Suffixtree *stree, Hooks &hooks)
{
  if (stree->edgelast == nullptr) {
    if constexpr (Hooks::markslinks) {
      Uint headposition;
      nodedepth(stree, stree->headbranch, &headposition);
      hooks.marklink(stree, headposition);
    }
    commitlarge(stree, static_cast<Uint>(stree->headbranch - stree->brancharray));
    return true;
  }
  if (stree->chainlength == MAXCHAINLENGTH) {
    if constexpr (Hooks::markslinks)
      hooks.marklink(stree, stree->leafsinserted);
    commitlarge(stree, stree->branchwordsused + LARGEWORDS);
    return false;
  }
  if (stree->openchain == nullptr)
    stree->openchain = stree->nextbranchslot;
  stree->branchwordsused += SMALLWORDS;
  stree->nextbranchslot += SMALLWORDS;
  stree->chainlength++;
  stree->smallcount++;
  return false;
}

// Starts loading what the finder reads of the suffix link target of a
// large headbranch, where the next step begins: inserting the leaf
// first hides the cache miss. The link word of a node of the open chain
// is no link: prefetching from it is harmless. O(1).
template<typename Finder>
inline void prefetchlink(const Suffixtree *stree, Finder &finder)
{
  const Uint *head = stree->headbranch;
  if (stree->headdepth <= 2 || issmallnode(head))
    return;
  finder.prefetch(stree, head[SUFFIXLINKWORD]);
}

// Moves the head to the next suffix; returns whether a scan follows.
// O(1) besides the rescan.
template<typename Finder, typename Hooks>
bool movehead(Suffixtree *stree, Finder &finder, Hooks &hooks)
{
  if (stree->edgelast == nullptr) {
    if (stree->headdepth == 0) {
      stree->tailstart++;
    } else {
      stree->headbranch = headlink(stree);
      stree->headdepth--;
    }
    return true;
  }
  if (stree->headdepth > 0) {
    stree->headbranch = headlink(stree);
    stree->headdepth--;
    rescan(stree, finder);
  } else if (stree->edgefirst == stree->edgelast) {
    stree->edgelast = nullptr;
  } else {
    stree->edgefirst++;
    rescan(stree, finder);
  }
  return commitnewest(stree, hooks);
}

// Grows the branch table (and the finder's) by one step; false when
// references cannot address the grown table or it would exceed
// maxbranchwords. O(table size).
template<typename Finder>
bool growbranchtable(Suffixtree *stree, Finder &finder, Uint maxbranchwords)
{
  if (stree->branchcapacity >= MAXBRANCHWORDS)
    return false;
  std::uint64_t grown = std::uint64_t(stree->branchcapacity) + branchincrement(stree->textlen);
  Uint capacity = grown < MAXBRANCHWORDS ? static_cast<Uint>(grown) : MAXBRANCHWORDS;
  if (capacity > maxbranchwords)
    return false;
  stree->branchcapacity = capacity;
  std::ptrdiff_t head = stree->headbranch - stree->brancharray;
  std::ptrdiff_t chain = stree->openchain == nullptr ? -1 : stree->openchain - stree->brancharray;
  stree->brancharray = ALLOCSPACE(stree->brancharray, Uint, stree->branchcapacity);
  finder.grow(stree->branchcapacity);
  stree->nextbranchslot = stree->brancharray + stree->branchwordsused;
  stree->headbranch = stree->brancharray + head;
  if (chain >= 0)
    stree->openchain = stree->brancharray + chain;
  stree->branchlimit = stree->brancharray + stree->branchcapacity - LARGEWORDS;
  return true;
}

// Splits the edge of splitchild at the head with a new branch node whose
// children are splitchild and the new leaf; false when the branch
// table is full. O(1) amortised.
template<typename Finder>
bool insertbranchnode(Suffixtree *stree, Finder &finder, Uint maxbranchwords)
{
  if (stree->nextbranchslot >= stree->branchlimit &&
      !growbranchtable(stree, finder, maxbranchwords))
    return false;
  Uint *node = stree->nextbranchslot;
  Uint index = stree->branchwordsused;
  if (stree->headdepth == 0) {
    stree->rootsuccs[*stree->edgefirst] = index;
  } else {
    finder.linkchild(stree, *stree->edgefirst, index);
    if (stree->splitleft == NOREFERENCE)
      stree->headbranch[FIRSTSUCCWORD] = (stree->headbranch[FIRSTSUCCWORD] & SMALLBIT) | index;
    else
      *brotherword(stree, stree->splitleft) = index;
  }
  Uint leaf = makeleafreference(stree->leafsinserted);
  bool ended = stree->tailstart == stree->textend;
  finder.newnode(index, stree->edgelast[1], stree->splitchild, !ended,
                 ended ? 0 : *stree->tailstart, leaf);
  Uint *oldbrother = brotherword(stree, stree->splitchild);
  node[RIGHTBROTHERWORD] = *oldbrother;
  if (ended || stree->edgelast[1] < *stree->tailstart) {
    node[FIRSTSUCCWORD] = stree->splitchild;
    *oldbrother = leaf;
    *stree->nextleafslot = NILBIT;
    stree->newleaflast = 1;
    stree->lastbrotherslot = stree->nextleafslot;
  } else {
    node[FIRSTSUCCWORD] = leaf;
    *stree->nextleafslot = stree->splitchild;
    *oldbrother = NILBIT;
    stree->newleaflast = 0;
    stree->lastbrotherslot = oldbrother;
  }
  Uint depth = stree->headdepth + static_cast<Uint>(stree->edgelast - stree->edgefirst) + 1;
  node[DEPTHWORD] = depth;
  node[HEADPOSWORD] = stree->leafsinserted;
  stree->newestdepth = depth;
  if (depth > stree->maxdepth)
    stree->maxdepth = depth;
  stree->leafsinserted++;
  stree->nextleafslot++;
  return true;
}

// Links leaf leafsinserted where the head ends, creating a branch node
// when it ends inside an edge; false when the branch table is full. O(1).
template<typename Finder>
bool insertleaf(Suffixtree *stree, Finder &finder, Uint maxbranchwords)
{
  if (stree->edgelast != nullptr)
    return insertbranchnode(stree, finder, maxbranchwords);
  Uint leaf = makeleafreference(stree->leafsinserted);
  if (stree->headdepth == 0) {
    if (stree->tailstart != stree->textend) {
      stree->rootsuccs[*stree->tailstart] = leaf;
      *stree->nextleafslot = 0;
    }
  } else {
    if (stree->tailstart != stree->textend)
      finder.linkchild(stree, *stree->tailstart, leaf);
    if (stree->splitleft == NOREFERENCE) {
      Uint *first = stree->headbranch + FIRSTSUCCWORD;
      *stree->nextleafslot = *first & SMALLMASK;
      *first = (*first & SMALLBIT) | leaf;
    } else {
      Uint *left = brotherword(stree, stree->splitleft);
      *stree->nextleafslot = *left;
      *left = leaf;
    }
  }
  stree->leafsinserted++;
  stree->nextleafslot++;
  return true;
}

// Links the root's children in byte order, the end-marker leaf last.
// O(256).
void finishSuffixtree(Suffixtree *stree)
{
  stree->openchain = nullptr;
  stree->rootsucccount = 0;
  Uint *previous = stree->brancharray + FIRSTSUCCWORD;
  for (Uint c = 0; c < 256; c++) {
    Uint ref = stree->rootsuccs[c];
    if (ref == NOREFERENCE)
      continue;
    stree->rootsucccount++;
    *previous = ref;
    previous = brotherword(stree, ref);
  }
  *previous = makeleafreference(stree->textlen);
  stree->leafarray[stree->textlen] = NILBIT;
}

// Releases the three tables of a construction that had to stop.
void abandonSuffixtree(Suffixtree *stree)
{
  FREESPACE(stree->leafarray);
  FREESPACE(stree->rootsuccs);
  FREESPACE(stree->brancharray);
}

// The construction shared by all options, with a branch table of at
// most maxbranchwords words; Finder finds children (Listfinder's
// interface), Hooks supplies step(), head(), marklink() (if markslinks)
// and finish().
template<typename Finder, typename Hooks>
Sint constructgeneric(Suffixtree *stree, const Uchar *text, Uint textlen, Hooks &hooks,
                      Uint maxbranchwords)
{
  if (refusedtext(textlen, maxbranchwords))
    return -1;
  Finder finder;
  finder.open(text, textlen, initialbranchwords(textlen));
  initSuffixtree(stree, text, textlen);
  while (stree->tailstart < stree->textend || stree->headdepth > 0 || stree->edgelast != nullptr) {
    hooks.step(stree);
    // A step counts one unit and one per byte its scan read; each edge
    // of a rescan counts on its own.
    const Uchar *tail = stree->tailstart;
    if (movehead(stree, finder, hooks))
      scanprefix(stree, finder);
    countworkstree(1 + static_cast<Uint>(stree->tailstart - tail));
    hooks.head(stree);
    prefetchlink(stree, finder);
    if (!insertleaf(stree, finder, maxbranchwords)) {
      tablelimitmessage(textlen, maxbranchwords);
      finder.close();
      abandonSuffixtree(stree);
      return -1;
    }
  }
  finder.close();
  finishSuffixtree(stree);
  hooks.finish(stree);
  return 0;
}

// Hands every head to a callback.
struct Headhooks : Plainhooks {
  Headfunction processhead; // callback
  void *processinfo;        // its data
  void head(Suffixtree *stree)
  {
    processhead(stree, stree->leafsinserted, processinfo);
  }
};

// The construction with the hooks of a service and the Finder that
// childfinding selects.
template<typename Hooks>
Sint constructfound(Suffixtree *stree, const Uchar *text, Uint textlen, Hooks &hooks, bool index,
                    Uint maxbranchwords)
{
  if (index)
    return constructgeneric<Indexfinder>(stree, text, textlen, hooks, maxbranchwords);
  return constructgeneric<Listfinder>(stree, text, textlen, hooks, maxbranchwords);
}

// Progress hooks of options, for a text of textlen bytes; writes the
// first line of the dots.
Progresshooks startprogress(const Constructoptions &options, Uint textlen)
{
  Progresshooks hooks;
  hooks.progress = options.progress;
  hooks.finalprogress = options.finalprogress;
  hooks.progressinfo = options.progressinfo;
  hooks.partsize = textlen / PROGRESSPARTS;
  hooks.counter = 0;
  hooks.reporting = textlen >= PROGRESSMINIMUM;
  hooks.nextreport = hooks.reporting ? hooks.partsize : textlen + 1;
  hooks.reported = false;
  if (hooks.reporting && options.progress == nullptr)
    std::fprintf(stderr, "# process %lu characters per dot\n",
                 static_cast<unsigned long>(hooks.partsize));
  return hooks;
}

// A zeroed mark vector for a text of textlen bytes.
Uint *newmarks(Uint textlen)
{
  Uint words = (textlen + 1) / 32 + 1;
  Uint *marks = ALLOCSPACE(nullptr, Uint, words);
  for (Uint i = 0; i < words; i++)
    marks[i] = 0;
  return marks;
}

// The construction from the suffix array with the service of options.
Sint constructbysuffixarray(Suffixtree *stree, const Uchar *text, Uint textlen,
                            const Constructoptions &options, Uint maxbranchwords)
{
  if (options.service == Constructservice::progress) {
    Progresshooks hooks = startprogress(options, textlen);
    return constructbottomup(stree, text, textlen, &hooks, false, maxbranchwords);
  }
  bool marks = options.service == Constructservice::markmax;
  if (marks)
    stree->nonmaximal = newmarks(textlen);
  return constructbottomup(stree, text, textlen, nullptr, marks, maxbranchwords);
}

// Whether childfinding takes the side index for text.
bool usesindex(Childfinding childfinding, const Uchar *text, Uint textlen)
{
  if (childfinding == Childfinding::chosen)
    return childindexpaysstree(text, textlen);
  return childfinding == Childfinding::index;
}

} // namespace

// Initial size of the branch table.
Uint initialbranchwords(Uint textlen)
{
  Uint words = (3 * textlen + 3) / 2;
  return words > SMALLTEXT ? words : SMALLTABLE;
}

// Growth step of the branch table.
Uint branchincrement(Uint textlen)
{
  Uint words = (3 * textlen + 3) / 20;
  return words > SMALLTEXT ? words : SMALLTABLE;
}

// The message of a construction whose branch table would exceed
// maxbranchwords words.
void tablelimitmessage(Uint textlen, Uint maxbranchwords)
{
  ERRORMESSAGE("suffix tree construction failed: textlen=%lu needs a branch table of more than "
               "%lu words",
               static_cast<unsigned long>(textlen), static_cast<unsigned long>(maxbranchwords));
}

bool refusedtext(Uint textlen, Uint maxbranchwords)
{
  if (textlen > MAXTEXTLEN) {
    ERRORMESSAGE("suffix tree construction failed: textlen=%lu larger than maximal textlen=%lu",
                 static_cast<unsigned long>(textlen), static_cast<unsigned long>(MAXTEXTLEN));
    return true;
  }
  if (initialbranchwords(textlen) > maxbranchwords) {
    tablelimitmessage(textlen, maxbranchwords);
    return true;
  }
  return false;
}

bool childindexpaysstree(const Uchar *text, Uint textlen)
{
  if (textlen < INDEXMINIMUM || textlen > MAXTEXTLEN)
    return false;
  Uint first = text[0], second = first;
  for (Uint start = 0; start < textlen; start += INTERRUPTWORK) {
    Uint end = textlen - start > INTERRUPTWORK ? start + INTERRUPTWORK : textlen;
    for (Uint i = start; i < end; i++) {
      if (text[i] == first || text[i] == second)
        continue;
      if (first != second)
        return true;
      second = text[i];
    }
    countworkstree(end - start);
  }
  return false;
}

Sint constructwithstree(Suffixtree *stree, const Uchar *text, Uint textlen,
                        Constructoptions options)
{
  Uint limit = options.maxbranchwords > 0 ? options.maxbranchwords : MAXBRANCHWORDS;
  stree->nonmaximal = nullptr;
  if (options.method == Constructmethod::suffixarray && options.service != Constructservice::heads)
    return constructbysuffixarray(stree, text, textlen, options, limit);
  bool index = usesindex(options.childfinding, text, textlen);
  switch (options.service) {
  case Constructservice::progress: {
    Progresshooks hooks = startprogress(options, textlen);
    return constructfound(stree, text, textlen, hooks, index, limit);
  }
  case Constructservice::markmax: {
    Markhooks hooks;
    stree->nonmaximal = newmarks(textlen);
    return constructfound(stree, text, textlen, hooks, index, limit);
  }
  case Constructservice::heads: {
    Headhooks hooks;
    hooks.processhead = options.processhead;
    hooks.processinfo = options.processinfo;
    return constructfound(stree, text, textlen, hooks, index, limit);
  }
  case Constructservice::plain:
    break;
  }
  Plainhooks hooks;
  return constructfound(stree, text, textlen, hooks, index, limit);
}

Sint constructstree(Suffixtree *stree, const Uchar *text, Uint textlen)
{
  return constructwithstree(stree, text, textlen, Constructoptions{});
}

Sint constructprogressstree(Suffixtree *stree, const Uchar *text, Uint textlen, Uint maxbranchwords,
                            Progressfunction progress, Finalprogressfunction finalprogress,
                            void *progressinfo)
{
  return constructwithstree(stree, text, textlen,
                            {.service = Constructservice::progress,
                             .maxbranchwords = maxbranchwords,
                             .progress = progress,
                             .finalprogress = finalprogress,
                             .progressinfo = progressinfo});
}

Sint constructmarkmaxstree(Suffixtree *stree, const Uchar *text, Uint textlen)
{
  return constructwithstree(stree, text, textlen, {.service = Constructservice::markmax});
}

Sint constructheadstree(Suffixtree *stree, const Uchar *text, Uint textlen,
                        Headfunction processhead, void *processinfo)
{
  return constructwithstree(stree, text, textlen,
                            {.childfinding = Childfinding::lists,
                             .service = Constructservice::heads,
                             .processhead = processhead,
                             .processinfo = processinfo});
}

void freestree(Suffixtree *stree)
{
  Uint **tables[] = {&stree->leafarray, &stree->rootsuccs, &stree->brancharray, &stree->nonmaximal,
                     &stree->leafcounts};
  for (Uint **table : tables) {
    if (*table != nullptr)
      FREESPACE(*table);
  }
}
