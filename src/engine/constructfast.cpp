// Linear-time suffix tree construction (McCreight) that finds a child
// through a side index, from (branch node, symbol) to child, instead of
// walking the node's list of children. The child lists, and so every
// stored word, are written as by the list-walking construction: the
// index only replaces the search, and is released before the tree is
// returned.
#include "suffixtree.h"

#include <cstdio>

namespace {

constexpr Uint ENDMARKER = 256;          // first "byte" of an end-marker edge
constexpr Uint UNBOUNDED = 0xFFFFFFFF;   // match limit of a leaf edge
constexpr Uint SMALLTEXT = 15;           // table sizes at or below: 48 words
constexpr Uint SMALLTABLE = 48;          // words for small texts
constexpr Uint PROGRESSMINIMUM = 100000; // shortest text with progress reports
constexpr Uint PROGRESSPARTS = 100;      // reports per text
constexpr Uint SLOTS = 4;                // indexed symbols per branch node
constexpr Uint NOSLOT = SLOTS;           // slot of a byte that has none
constexpr Uint OTHERBIT = 0x80000000;    // in slot 0: a child starts with such a byte

// Children of the branch nodes by symbol, for the build only. The entry
// of the node at branch index u is slots + SLOTS * (u / SMALLWORDS):
// nodes lie at least SMALLWORDS words apart, so entries never collide.
// A slot holds the child reference, 0 (the root, never a child) if none.
// The end-marker leaf has no slot; it is always a node's last child.
struct Childindex {
  Uint *slots;       // space-manager block, SLOTS words per entry
  Uchar slotof[256]; // slot of each byte, NOSLOT if it has none
};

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

// Index words for a branch table of capacity words.
std::size_t indexwords(Uint capacity)
{
  return SLOTS * (std::size_t(capacity) / SMALLWORDS + 1);
}

// Gives the SLOTS most frequent bytes of the text a slot each, in byte
// order, so that slot order is list order. O(textlen).
void chooseslots(Childindex *index, const Uchar *text, Uint textlen)
{
  Uint counts[256] = {};
  for (Uint start = 0; start < textlen; start += INTERRUPTWORK) {
    Uint end = textlen - start > INTERRUPTWORK ? start + INTERRUPTWORK : textlen;
    for (Uint i = start; i < end; i++)
      counts[text[i]]++;
    countworkstree(end - start);
  }
  bool chosen[256] = {};
  for (Uint k = 0; k < SLOTS; k++) {
    Uint best = 0;
    for (Uint c = 1; c < 256; c++)
      if (!chosen[c] && (chosen[best] || counts[c] > counts[best]))
        best = c;
    chosen[best] = counts[best] > 0;
  }
  Uint next = 0;
  for (Uint c = 0; c < 256; c++)
    index->slotof[c] = static_cast<Uchar>(chosen[c] ? next++ : NOSLOT);
}

// The index entry of the branch node at brancharray index u. O(1).
inline Uint *entryof(const Childindex *index, Uint u)
{
  return index->slots + SLOTS * (u / SMALLWORDS);
}

// Records ref as the child starting with byte b in entry. O(1).
inline void putchild(const Childindex *index, Uint *entry, Uint b, Uint ref)
{
  Uint s = index->slotof[b];
  if (s == NOSLOT)
    entry[0] |= OTHERBIT;
  else
    entry[s] = (entry[s] & OTHERBIT) | ref;
}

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
  countworkstree(m);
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
  countworkstree(1);
  stree->splitleft = left;
  return isnilreference(child) || first > b ? NILBIT : child;
}

// The child of headbranch whose edge starts with byte b, or nil; sets
// splitleft to the child before b's place in the list. O(1) when b and
// every child's first byte have slots, else O(children passed).
inline Uint findchild(Suffixtree *stree, const Childindex *index, Uint b)
{
  const Uint *entry = entryof(index, static_cast<Uint>(stree->headbranch - stree->brancharray));
  Uint s = index->slotof[b];
  if (s == NOSLOT || (entry[0] & OTHERBIT) != 0)
    return walkchildren(stree, b);
  Uint left = NOREFERENCE;
  for (Uint k = s; k-- > 0;) {
    if (entry[k] != 0) {
      left = entry[k];
      break;
    }
  }
  stree->splitleft = left;
  return entry[s] != 0 ? entry[s] : NILBIT;
}

// Last child of headbranch, which has no end-marker child. O(1) when
// every child has a slot, else O(children).
Uint lastchild(const Suffixtree *stree, const Childindex *index)
{
  const Uint *entry = entryof(index, static_cast<Uint>(stree->headbranch - stree->brancharray));
  if ((entry[0] & OTHERBIT) == 0) {
    for (Uint k = SLOTS; k-- > 0;)
      if (entry[k] != 0)
        return entry[k];
  }
  Uint child = stree->headbranch[FIRSTSUCCWORD] & SMALLMASK;
  for (Uint next = *brotherword(stree, child); !isnilreference(next);
       next = *brotherword(stree, child))
    child = next;
  return child;
}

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

void initSuffixtree(Suffixtree *stree, Childindex *index, const Uchar *text, Uint textlen)
{
  chooseslots(index, text, textlen);
  stree->branchcapacity = initialbranchwords(textlen);
  stree->leafarray = ALLOCSPACE(nullptr, Uint, textlen + 2);
  stree->rootsuccs = ALLOCSPACE(nullptr, Uint, 256);
  stree->brancharray = ALLOCSPACE(nullptr, Uint, stree->branchcapacity);
  index->slots = ALLOCSPACE(nullptr, Uint, indexwords(stree->branchcapacity));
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
// the first byte of each edge. O(edges passed).
void rescan(Suffixtree *stree, const Childindex *index)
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
    Uint child = findchild(stree, index, *stree->edgefirst); // always found
    countworkstree(1);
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
// O(bytes read + nodes passed).
void scanprefix(Suffixtree *stree, const Childindex *index)
{
  if (stree->headdepth == 0 && !scanroot(stree))
    return;
  for (;;) {
    Uint hd = stree->headdepth;
    if (stree->tailstart == stree->textend) {
      stree->splitchild = NILBIT;
      stree->splitleft = lastchild(stree, index);
      stree->edgelast = nullptr;
      return;
    }
    Uint child = findchild(stree, index, *stree->tailstart);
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

// Marks every node of the open chain small, ending at the large node q.
// O(chain length).
void closechain(Suffixtree *stree, Uint *q)
{
  for (Uint k = 1; k <= stree->chainlength; k++) {
    q[-static_cast<std::ptrdiff_t>(SMALLWORDS * k)] |= SMALLBIT;
    q[-static_cast<std::ptrdiff_t>(SMALLWORDS * k) + DEPTHWORD] = k;
  }
  countworkstree(stree->chainlength);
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

// Moves the head to the next suffix; returns whether a scan follows.
// O(1) besides the rescan.
template<typename Hooks>
bool movehead(Suffixtree *stree, const Childindex *index, Hooks &hooks)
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
    rescan(stree, index);
  } else if (stree->edgefirst == stree->edgelast) {
    stree->edgelast = nullptr;
  } else {
    stree->edgefirst++;
    rescan(stree, index);
  }
  return commitnewest(stree, hooks);
}

// Grows the branch table and the index by one step; false when
// references cannot address the grown table or it would exceed
// maxbranchwords. O(table size).
bool growbranchtable(Suffixtree *stree, Childindex *index, Uint maxbranchwords)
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
  index->slots = ALLOCSPACE(index->slots, Uint, indexwords(stree->branchcapacity));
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
bool insertbranchnode(Suffixtree *stree, Childindex *index, Uint maxbranchwords)
{
  if (stree->nextbranchslot >= stree->branchlimit && !growbranchtable(stree, index, maxbranchwords))
    return false;
  Uint *node = stree->nextbranchslot;
  Uint nodeindex = stree->branchwordsused;
  if (stree->headdepth == 0) {
    stree->rootsuccs[*stree->edgefirst] = nodeindex;
  } else {
    Uint *parent = entryof(index, static_cast<Uint>(stree->headbranch - stree->brancharray));
    putchild(index, parent, *stree->edgefirst, nodeindex);
    if (stree->splitleft == NOREFERENCE)
      stree->headbranch[FIRSTSUCCWORD] = (stree->headbranch[FIRSTSUCCWORD] & SMALLBIT) | nodeindex;
    else
      *brotherword(stree, stree->splitleft) = nodeindex;
  }
  Uint leaf = makeleafreference(stree->leafsinserted);
  Uint *entry = entryof(index, nodeindex);
  for (Uint k = 0; k < SLOTS; k++)
    entry[k] = 0;
  putchild(index, entry, stree->edgelast[1], stree->splitchild);
  if (stree->tailstart != stree->textend)
    putchild(index, entry, *stree->tailstart, leaf);
  Uint *oldbrother = brotherword(stree, stree->splitchild);
  node[RIGHTBROTHERWORD] = *oldbrother;
  if (stree->tailstart == stree->textend || stree->edgelast[1] < *stree->tailstart) {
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
bool insertleaf(Suffixtree *stree, Childindex *index, Uint maxbranchwords)
{
  if (stree->edgelast != nullptr)
    return insertbranchnode(stree, index, maxbranchwords);
  Uint leaf = makeleafreference(stree->leafsinserted);
  if (stree->headdepth == 0) {
    if (stree->tailstart != stree->textend) {
      stree->rootsuccs[*stree->tailstart] = leaf;
      *stree->nextleafslot = 0;
    }
  } else {
    if (stree->tailstart != stree->textend)
      putchild(index, entryof(index, static_cast<Uint>(stree->headbranch - stree->brancharray)),
               *stree->tailstart, leaf);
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

// The message of a construction whose branch table would exceed
// maxbranchwords words.
void tablelimitmessage(Uint textlen, Uint maxbranchwords)
{
  ERRORMESSAGE("suffix tree construction failed: textlen=%lu needs a branch table of more than "
               "%lu words",
               static_cast<unsigned long>(textlen), static_cast<unsigned long>(maxbranchwords));
}

// The construction shared by all variants, with a branch table of at
// most maxbranchwords words; Hooks supplies step(), marklink() (if
// markslinks) and finish().
template<typename Hooks>
Sint constructgeneric(Suffixtree *stree, const Uchar *text, Uint textlen, Hooks &hooks,
                      Uint maxbranchwords = MAXBRANCHWORDS)
{
  if (textlen > MAXTEXTLEN) {
    ERRORMESSAGE("suffix tree construction failed: textlen=%lu larger than maximal textlen=%lu",
                 static_cast<unsigned long>(textlen), static_cast<unsigned long>(MAXTEXTLEN));
    return -1;
  }
  if (initialbranchwords(textlen) > maxbranchwords) {
    tablelimitmessage(textlen, maxbranchwords);
    return -1;
  }
  Childindex index;
  initSuffixtree(stree, &index, text, textlen);
  while (stree->tailstart < stree->textend || stree->headdepth > 0 || stree->edgelast != nullptr) {
    hooks.step(stree);
    countworkstree(1);
    if (movehead(stree, &index, hooks))
      scanprefix(stree, &index);
    if (!insertleaf(stree, &index, maxbranchwords)) {
      tablelimitmessage(textlen, maxbranchwords);
      FREESPACE(index.slots);
      FREESPACE(stree->leafarray);
      FREESPACE(stree->rootsuccs);
      FREESPACE(stree->brancharray);
      return -1;
    }
  }
  FREESPACE(index.slots);
  finishSuffixtree(stree);
  hooks.finish(stree);
  return 0;
}

// No hooks: the plain construction.
struct Plainhooks {
  static constexpr bool markslinks = false;
  void step(Suffixtree *)
  {
  }
  void finish(Suffixtree *)
  {
  }
};

// Progress reports at every hundredth of the text.
struct Progresshooks : Plainhooks {
  Progressfunction progress;           // report function, or null for dots
  Finalprogressfunction finalprogress; // end function, or null for newline
  void *progressinfo;                  // passed to both
  Uint partsize;                       // steps per report
  Uint counter;                        // steps begun
  Uint nextreport;                     // counter of the next report
  bool reporting;                      // text long enough for reports
  bool reported;                       // a report was made

  void step(Suffixtree *)
  {
    if (counter == nextreport) {
      report();
      nextreport += partsize;
    }
    counter++;
  }
  void report()
  {
    if (progress != nullptr) {
      progress(counter, progressinfo);
      return;
    }
    if (!reported)
      std::fputc('#', stderr);
    reported = true;
    std::fputc('.', stderr);
    std::fflush(stderr);
  }
  void finish(Suffixtree *)
  {
    if (!reporting)
      return;
    if (finalprogress != nullptr)
      finalprogress(progressinfo);
    else
      std::fputc('\n', stderr);
  }
};

// Marks the suffix link targets of large nodes in nonmaximal.
struct Markhooks : Plainhooks {
  static constexpr bool markslinks = true;
  void marklink(Suffixtree *stree, Uint headposition)
  {
    stree->nonmaximal[headposition >> 5] |= 0x80000000U >> (headposition & 31);
  }
};

} // namespace

Sint constructstree(Suffixtree *stree, const Uchar *text, Uint textlen)
{
  Plainhooks hooks;
  stree->nonmaximal = nullptr;
  return constructgeneric(stree, text, textlen, hooks);
}

Sint constructprogressstree(Suffixtree *stree, const Uchar *text, Uint textlen, Uint maxbranchwords,
                            Progressfunction progress, Finalprogressfunction finalprogress,
                            void *progressinfo)
{
  Progresshooks hooks;
  hooks.progress = progress;
  hooks.finalprogress = finalprogress;
  hooks.progressinfo = progressinfo;
  hooks.partsize = textlen / PROGRESSPARTS;
  hooks.counter = 0;
  hooks.reporting = textlen >= PROGRESSMINIMUM;
  hooks.nextreport = hooks.reporting ? hooks.partsize : textlen + 1;
  hooks.reported = false;
  stree->nonmaximal = nullptr;
  if (hooks.reporting && progress == nullptr)
    std::fprintf(stderr, "# process %lu characters per dot\n",
                 static_cast<unsigned long>(hooks.partsize));
  return constructgeneric(stree, text, textlen, hooks, maxbranchwords);
}

Sint constructmarkmaxstree(Suffixtree *stree, const Uchar *text, Uint textlen)
{
  Markhooks hooks;
  Uint words = (textlen + 1) / 32 + 1;
  stree->nonmaximal = ALLOCSPACE(nullptr, Uint, words);
  for (Uint i = 0; i < words; i++)
    stree->nonmaximal[i] = 0;
  return constructgeneric(stree, text, textlen, hooks);
}
