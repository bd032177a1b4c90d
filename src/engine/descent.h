// The descents' steps, private to the engine: the prefix scans,
// rescans and suffix-link moves written once as resumable steps, shared
// by the one-shot entry points (inspect/scans.cpp) and the match scan's walks
// (matchscan.cpp), so that each unit has the steps inlined where it
// runs them.
#pragma once

#include "suffixtree.h"

#include <algorithm>

namespace {

// Query symbols from left to right inclusive; 0 when left > right.
[[gnu::always_inline]] inline Uint querysymbols(const Uchar *left, const Uchar *right)
{
  return left > right ? 0 : Uint(right - left + 1);
}

// Skip still pending below a string of length depth, never more than the
// query holds, so that a claim beyond the query cannot lead past it.
[[gnu::always_inline]] inline Uint pendingskip(Uint rescanlength, Uint depth, Uint available)
{
  return rescanlength > depth ? std::min(rescanlength - depth, available) : 0;
}

// Symbols a comparison may take within the unit of work of its edge.
constexpr Uint SHORTRUN = 64;

// extendmatch past the first SHORTRUN symbols of a run: counts the
// symbols compared as work, in pieces of at most INTERRUPTWORK, so that
// one long run is interruptible too.
[[gnu::noinline]] inline Uint extendlongmatch(const Uchar *label, const Uchar *query, Uint k,
                                              Uint limit, Workmeter *meter)
{
  while (k < limit) {
    Uint piece = limit - k < INTERRUPTWORK ? limit : k + INTERRUPTWORK;
    Uint from = k;
    while (k < piece && label[k] == query[k])
      k++;
    meterworkstree(meter, k - from);
    if (k < piece)
      break;
  }
  return k;
}

// Number of leading symbols on which label and query agree, starting at
// k (known to agree) and comparing at most up to limit (k when k >=
// limit). The first SHORTRUN symbols of a run, where nearly all end, are
// part of its edge's unit of work; the rest count. O(result - k).
// Always inlined: beside the walk with a child table it was called out
// of line, which with decodeclosedbranchstree cost the plain walk 5 %
// more instructions.
[[gnu::always_inline]] inline Uint extendmatch(const Uchar *label, const Uchar *query, Uint k,
                                               Uint limit, Workmeter *meter)
{
  if (k >= limit)
    return k;
  Uint stop = limit - k > SHORTRUN ? k + SHORTRUN : limit;
  while (k < stop && label[k] == query[k])
    k++;
  if (k < stop || k == limit)
    return k;
  return extendlongmatch(label, query, k, limit, meter);
}

inline void appendpath(Patharray *path, Uint depth, Uint stringstart, Uint *node)
{
  if (path->count >= path->capacity) {
    path->capacity += PATHINCREMENT;
    path->entries = ALLOCSPACE(path->entries, Pathentry, path->capacity);
  }
  path->entries[path->count++] = Pathentry{depth, stringstart, node};
}

// Suffix link of the branch node at btptr, whose depth is given.
[[gnu::always_inline]] inline Uint *suffixlink(const Suffixtree *stree, Uint *btptr, Uint depth)
{
  if (issmallnode(btptr))
    return btptr + SMALLWORDS;
  return stree->brancharray + getlargelinkstree(stree, btptr, depth);
}

// Where a step enters its stage machine: at the stage its record holds,
// or at one the caller knows, so that where it is inlined the dispatch
// is resolved at compile time. A walk resumed after a pause knows where
// its descent paused and enters there directly.
enum class Entry : Uchar {
  stored,      // the stage in the record
  leaf,        // a child search paused before a leaf child's word and first symbol
  branch,      // one paused before a branch child's words
  firstsymbol, // one paused before a branch child's first symbol
  entry,       // one paused before a child table's entry
  target,      // one paused before the child the entry names
  linked       // a descent paused on its suffix-link target
};

// --- Child search ---

// Starts the search of the child of node (of the given depth) whose edge
// starts with symbol. The root's successor table (which stays cached)
// names the child at once; with pausing that child is still examined
// like any other, so that its words and first symbol, which the descent
// reads next, are prefetched. With a child table (indexed) the search
// starts at the node's entry, read at once when it was prefetched with the
// node (the root's stays cached), else after a pause.
template<bool pausing, bool indexed = false>
[[gnu::always_inline]] inline void startchildsearch(const Suffixtree *stree, Childsearch *c,
                                                    const Uint *node, Uint depth, Uchar symbol)
{
  c->depth = depth;
  c->symbol = symbol;
  if constexpr (indexed) {
    c->ref = Uint(node - stree->brancharray);
    c->stage = c->ref == 0 || c->ref == c->ahead ? Childstage::entry : Childstage::lookup;
    return;
  }
  if (node == stree->brancharray) {
    c->ref = stree->rootsuccs[symbol];
    c->stage = pausing ? Childstage::examine : Childstage::found;
    return;
  }
  c->ref = node[FIRSTSUCCWORD] & SMALLMASK;
  c->stage = Childstage::examine;
}

// Stores a paused child search, to resume at stage; returns false.
[[gnu::always_inline]] inline bool pausechild(Childsearch *c, Childstage stage, Uint ref, Uint head)
{
  c->ref = ref;
  c->head = head;
  c->stage = stage;
  return false;
}

// Prefetches what the examination of child ref of a node of the given
// depth reads first: a leaf's word and first symbol, a branch child's
// words. Nothing for nil.
[[gnu::always_inline]] inline void prefetchchild(const Suffixtree *stree, Uint ref, Uint depth)
{
  if (isnilreference(ref))
    return;
  if (isleafreference(ref)) {
    __builtin_prefetch(stree->leafarray + referencenumber(ref));
    __builtin_prefetch(stree->text + depth + referencenumber(ref));
    return;
  }
  __builtin_prefetch(stree->brancharray + ref);
}

// Advances a child search: true when it ended, its result in c->ref (a
// child reference or nil). With pausing, returns false after prefetching
// each child's words and the child's first symbol, before reading them;
// the pause before a branch child's first symbol also prefetches its
// right brother, which is then examined without a pause of its own, so
// that a list of branch children costs one pause per child and one more.
// The search is one loop whose pauses are resumption points: the switch
// enters the loop where the search was paused. Without pausing it only
// enters at the top, so the loop runs as plain code. With a child table
// (indexed, the table given) the node's entry names the child and a text
// position of its string: with pausing the search pauses before the
// entry (unless it was prefetched with its node) and once more after
// prefetching the child's words, its edge text and its own entry
// together; a symbol without a slot in the table walks the list.
template<bool pausing, Entry entry = Entry::stored, bool indexed = false>
[[gnu::always_inline]] inline bool searchchild(const Suffixtree *stree, Childsearch *c,
                                               const Childtable *table = nullptr)
{
  Uint ref = c->ref;
  Uint head = c->head;
  Uchar first;
  Uint next;
  bool ahead = false; // ref's words were prefetched with its left brother's symbol
  Childstage stage = entry == Entry::leaf          ? Childstage::leaf
                     : entry == Entry::branch      ? Childstage::branch
                     : entry == Entry::firstsymbol ? Childstage::firstsymbol
                     : entry == Entry::entry       ? Childstage::entry
                     : entry == Entry::target      ? Childstage::target
                                                   : c->stage;
  switch (stage) {
  case Childstage::lookup:
    if constexpr (pausing && indexed) {
      __builtin_prefetch(childentrystree(table, ref));
      return pausechild(c, Childstage::entry, ref, head);
    }
    [[fallthrough]];
  case Childstage::entry:
    // A plain if, so that the labels it jumps to are used in every form.
    if (indexed) {
      const Childentry *e = childentrystree(table, ref);
      Uint slot = table->slotof[c->symbol];
      if (slot == NOCHILDSLOT) {
        if ((e->refs[0] & CHILDOTHERBIT) == 0) {
          ref = NILBIT;
          goto found;
        }
        ref = stree->brancharray[ref + FIRSTSUCCWORD] & SMALLMASK;
        goto examine;
      }
      ref = e->refs[slot] & ~CHILDOTHERBIT;
      if (ref == 0) {
        ref = NILBIT;
        goto found;
      }
      if constexpr (pausing) {
        head = e->heads[slot];
        __builtin_prefetch(stree->text + head + c->depth);
        if (!isleafreference(ref)) {
          // Its entry too, which a descent into it reads next.
          __builtin_prefetch(stree->brancharray + ref);
          __builtin_prefetch(childentrystree(table, ref));
          c->ahead = ref;
        }
        return pausechild(c, Childstage::target, ref, head);
      }
    }
    [[fallthrough]];
  case Childstage::target:
    goto found;
  case Childstage::examine:
  examine:
    for (;;) {
      if (isnilreference(ref))
        break;
      if (isleafreference(ref)) {
        if (c->depth + referencenumber(ref) == stree->textlen) {
          ref = NILBIT; // the end-marker leaf is last and matches nothing
          break;
        }
        if constexpr (pausing) {
          if (!ahead) {
            prefetchchild(stree, ref, c->depth);
            return pausechild(c, Childstage::leaf, ref, head);
          }
        }
        [[fallthrough]];
      case Childstage::leaf:
        first = stree->text[c->depth + referencenumber(ref)];
        next = stree->leafarray[referencenumber(ref)];
        ahead = false;
      } else {
        if constexpr (pausing) {
          if (!ahead) {
            prefetchchild(stree, ref, c->depth);
            return pausechild(c, Childstage::branch, ref, head);
          }
        }
        [[fallthrough]];
      case Childstage::branch:
        decodeclosedbranchstree(stree->brancharray + ref, &head);
        if constexpr (pausing) {
          __builtin_prefetch(stree->text + head + c->depth);
          prefetchchild(stree, stree->brancharray[ref + RIGHTBROTHERWORD], c->depth);
          return pausechild(c, Childstage::firstsymbol, ref, head);
        }
        [[fallthrough]];
      case Childstage::firstsymbol:
        first = stree->text[head + c->depth];
        next = stree->brancharray[ref + RIGHTBROTHERWORD];
        ahead = pausing;
      }
      // The lists are sorted: a greater symbol ends the search with nil.
      if (first >= c->symbol) {
        if (first != c->symbol)
          ref = NILBIT;
        break;
      }
      ref = next;
    }
    [[fallthrough]];
  case Childstage::found:
  found:
    c->ref = ref;
    c->stage = Childstage::found;
    return true;
  }
  return true;
}

// --- Descents: scans, rescans and suffix-link moves ---

// Leaves d->loc n symbols down the edge below d->node whose label is
// d->label, which ends the scan.
[[gnu::always_inline]] inline Descentstage stopinedge(Descent *d, Uint n)
{
  Treelocation *loc = d->loc;
  loc->edgeparent = d->node;
  loc->edgelabel = d->label;
  loc->edgelength = d->edgelength;
  loc->edgerest = d->edgelength - n;
  d->result = n == querysymbols(d->left, d->right) ? nullptr : d->left + n;
  return Descentstage::done;
}

// The scan's step once the child below d->node starting with *left is
// known (not nil): sets up the comparison of its edge, or passes it
// whole while the skip covers it.
[[gnu::always_inline]] inline void enterscanchild(const Suffixtree *stree, Descent *d)
{
  Uint ref = d->child.ref;
  Uint available = Uint(d->right - d->left) + 1; // the edge step saw left <= right
  Treelocation *loc = d->loc;
  loc->lowernode = decodereferencestree(stree, ref);
  if (isleafreference(ref)) {
    Uint leaf = referencenumber(ref);
    d->label = stree->text + d->depth + leaf;
    Uint symbols = Uint(stree->textend - d->label); // end marker excluded
    d->edgelength = symbols + 1;
    d->matched = std::max<Uint>(1, std::min(d->skip, symbols));
    d->limit = std::min(available, symbols);
    loc->stringstart = leaf;
    return;
  }
  Uint childdepth = decodeclosedbranchstree(loc->lowernode.address, &loc->stringstart);
  d->edgelength = childdepth - d->depth;
  d->label = stree->text + loc->stringstart + d->depth;
  if (d->skip >= d->edgelength) {
    d->matched = d->limit = d->edgelength;
    d->skip -= d->edgelength;
  } else {
    d->matched = std::max<Uint>(1, d->skip);
    d->limit = std::min(available, d->edgelength);
    d->skip = 0;
  }
}

// The scan's step after comparing the edge into the child: stops on the
// edge, or enters the child and goes on below it.
[[gnu::always_inline]] inline Descentstage leavescanchild(Descent *d, Uint n)
{
  Treelocation *loc = d->loc;
  loc->stringlength = d->depth + n;
  if (n < d->edgelength)
    return stopinedge(d, n);
  if (d->path != nullptr)
    appendpath(d->path, loc->stringlength, loc->stringstart, loc->lowernode.address);
  d->left += d->edgelength;
  d->node = loc->lowernode.address;
  d->depth = loc->stringlength;
  return Descentstage::edge;
}

// The rescan's step once the child below d->node starting with *left is
// known (not nil): it ends on the child's edge or enters the child.
[[gnu::always_inline]] inline Descentstage rescanchild(const Suffixtree *stree, Descent *d)
{
  Uint ref = d->child.ref;
  Uint rest = Uint(d->right - d->left) + 1; // the edge step saw left <= right
  Treelocation *loc = d->loc;
  Noderef child = decodereferencestree(stree, ref);
  loc->edgeparent = d->node;
  loc->lowernode = child;
  loc->stringlength = d->depth + rest;
  if (child.toleaf) {
    Uint leaf = referencenumber(ref);
    loc->stringstart = leaf;
    loc->edgelabel = stree->text + d->depth + leaf;
    loc->edgelength = stree->textlen + 1 - (d->depth + leaf);
    loc->edgerest = loc->edgelength - rest;
    return Descentstage::done;
  }
  Uint childdepth = decodeclosedbranchstree(child.address, &loc->stringstart);
  Uint edgelength = childdepth - d->depth;
  loc->edgelabel = stree->text + loc->stringstart + d->depth;
  loc->edgelength = edgelength;
  if (edgelength >= rest) {
    loc->edgerest = edgelength - rest;
    return Descentstage::done;
  }
  d->left += edgelength;
  d->node = child.address;
  d->depth = childdepth;
  return Descentstage::edge;
}

// Stores a paused descent, to resume at stage; returns false.
[[gnu::always_inline]] inline bool pausedescent(Descent *d, Descentstage stage)
{
  d->stage = stage;
  return false;
}

// Advances a descent: true when it ended. With pausing, returns false
// after prefetching what it reads next where that is likely not cached
// and waiting for it would cost more than a switch to another walk: a
// suffix-link target, and each child examined and its first symbol (in
// searchchild). A small node's chain end mostly shares its cache line or
// the next one, and the edge text compared next is the line of the first
// symbol just read; pausing for them cost more than it hid. The descent is entered
// once, at its stage, through the switch; from there it moves between
// steps by direct jumps, so that a resumed or plain descent passes one
// dispatch only. A descent paused while its walk was interleaved may be
// finished without pausing; with fresh it is known never to have paused,
// which keeps the resumption points out of the plain code. It is inlined
// where it runs, the walk's phases and the descent's state then sharing
// one body (a call per descent costs the single walk about 7 %). A
// caller that knows where the descent paused names it as entry, which
// skips the dispatch.
template<bool pausing, bool fresh = false, Entry entry = Entry::stored, bool indexed = false>
[[gnu::always_inline]] inline bool stepdescent(const Suffixtree *stree, Descent *d,
                                               Workmeter *meter, const Childtable *table = nullptr)
{
  static_assert(!(pausing && fresh));
  Treelocation *loc = d->loc;
  Uint n;
  // Plain ifs on the constant entry keep the labels used in every form.
  if (entry == Entry::linked)
    goto resumelinked;
  if (entry != Entry::stored) {
    if (!searchchild<pausing, entry, indexed>(stree, &d->child, table))
      return pausedescent(d, Descentstage::child);
    goto childfound;
  }
  if constexpr (fresh)
    if (d->stage != Descentstage::linked && d->stage != Descentstage::inedge &&
        d->stage != Descentstage::atnode && d->stage != Descentstage::done)
      __builtin_unreachable();
  switch (d->stage) {
  case Descentstage::linked:
    goto linked;
  case Descentstage::inedge:
    goto inedge;
  case Descentstage::atnode:
    goto atnode;
  case Descentstage::edge:
    goto edge;
  case Descentstage::child:
    goto child;
  case Descentstage::done:
    return true;
  }
linked:
  if constexpr (pausing) {
    __builtin_prefetch(d->node);
    if (indexed) {
      d->child.ahead = Uint(d->node - stree->brancharray);
      __builtin_prefetch(childentrystree(table, d->child.ahead));
    }
    return pausedescent(d, d->rescan ? Descentstage::atnode : Descentstage::done);
  }
resumelinked:
  if (!d->rescan)
    goto done;
  goto atnode;
inedge:
  n = extendmatch(d->label, d->left, d->matched, d->limit, meter);
  if (loc->lowernode.toleaf || n < loc->edgerest) {
    loc->stringlength += n;
    loc->edgerest -= n;
    d->result = d->left + n;
    goto done;
  }
  if (d->path != nullptr)
    appendpath(d->path, loc->stringlength + loc->edgerest, loc->stringstart,
               loc->lowernode.address);
  d->node = loc->lowernode.address;
  d->left += n;
atnode:
  d->depth = decodeclosedbranchstree(d->node, &loc->stringstart);
  loc->stringlength = d->depth;
  loc->edgerest = 0;
  loc->lowernode = Noderef{0, d->node};
  // Each full edge taken lowers skip and the query symbols alike, so the
  // skip never exceeds what the query holds. A rescan has no skip.
  if (!d->rescan)
    d->skip = pendingskip(d->rescanlength, d->depth, querysymbols(d->left, d->right));
edge:
  if (d->left > d->right) {
    d->result = nullptr;
    goto done;
  }
  meterworkstree(meter, 1); // an edge: its child list (at most 257 entries) and skip
  startchildsearch<pausing, indexed>(stree, &d->child, d->node, d->depth, *d->left);
child:
  if (!searchchild<pausing, Entry::stored, indexed>(stree, &d->child, table))
    return pausedescent(d, Descentstage::child);
childfound:
  if (isnilreference(d->child.ref)) {
    d->result = d->left; // a rescan stays at the deepest node
    goto done;
  }
  if (d->rescan) {
    if (rescanchild(stree, d) == Descentstage::done)
      goto done;
    goto edge;
  }
  enterscanchild(stree, d);
  if (leavescanchild(d, extendmatch(d->label, d->left, d->matched, d->limit, meter)) !=
      Descentstage::done)
    goto edge;
done:
  d->stage = Descentstage::done;
  return true;
}

// Sets the fields every descent starts with.
inline void startdescent(Descent *d, Treelocation *loc, Patharray *path, Uint *node,
                         const Uchar *left, const Uchar *right, Uint rescanlength, Uchar rescan)
{
  d->loc = loc;
  d->path = path;
  d->node = node;
  d->left = left;
  d->right = right;
  d->rescanlength = rescanlength;
  d->rescan = rescan;
  d->stage = Descentstage::atnode;
}

// Starts the descent of scanprefixfromnodestree (path null) or of
// findprefixpathfromnodestree. O(1).
inline void startnodedescentstree(Descent *d, Patharray *path, Treelocation *loc, Uint *node,
                                  const Uchar *left, const Uchar *right, Uint rescanlength)
{
  startdescent(d, loc, path, node, left, right, rescanlength, 0);
}

// Starts the descent of scanprefixstree (path null) or of
// findprefixpathstree; the location is written from here on. O(1).
inline void startlocationdescentstree(const Suffixtree *stree, Descent *d, Patharray *path,
                                      Treelocation *outloc, const Treelocation *inloc,
                                      const Uchar *left, const Uchar *right, Uint rescanlength)
{
  // The descent goes on from its start in outloc, which may be inloc.
  if (outloc != inloc)
    *outloc = *inloc;
  Treelocation *in = outloc;
  startdescent(d, outloc, path, in->lowernode.address, left, right, rescanlength, 0);
  if (in->edgerest == 0) {
    if (path != nullptr)
      appendpath(path, in->stringlength, in->stringstart, in->lowernode.address);
    return;
  }
  Uint available = querysymbols(left, right);
  Uint skip = pendingskip(rescanlength, in->stringlength, available);
  d->label = in->edgelabel + (in->edgelength - in->edgerest);
  if (in->lowernode.toleaf) {
    Uint symbols = in->edgerest - 1; // end marker excluded
    d->matched = std::min(skip, symbols);
    d->limit = std::min(available, symbols);
    in->stringstart = Uint(in->lowernode.address - stree->leafarray);
  } else if (skip >= in->edgerest) {
    d->matched = d->limit = in->edgerest;
  } else {
    d->matched = skip;
    d->limit = std::min(available, in->edgerest);
  }
  d->stage = Descentstage::inedge;
}

// Where a descent starts that followed the suffix link of node: linked,
// to prefetch the target, when it lies elsewhere in the branch table;
// the link of a small node is the next node, whose words share the line
// just read or the next one, so the descent goes on at once.
[[gnu::always_inline]] inline Descentstage linkedstage(const Uint *node, Uchar rescan)
{
  if (!issmallnode(node))
    return Descentstage::linked;
  return rescan ? Descentstage::atnode : Descentstage::done;
}

// Starts the descent of linklocstree; outloc is written from here on.
// O(1).
inline void startlinkdescentstree(const Suffixtree *stree, Descent *d, Treelocation *outloc,
                                  const Treelocation *inloc)
{
  if (inloc->edgerest == 0) {
    Uint *source = inloc->lowernode.address;
    Uint *target = suffixlink(stree, source, inloc->stringlength);
    outloc->stringstart = inloc->stringstart + 1;
    outloc->stringlength = inloc->stringlength - 1;
    outloc->edgerest = 0;
    outloc->lowernode = Noderef{0, target};
    startdescent(d, outloc, nullptr, target, nullptr, nullptr, 0, 0);
    d->stage = linkedstage(source, 0);
    return;
  }
  Uint onedge = inloc->edgelength - inloc->edgerest;
  const Uchar *label = inloc->edgelabel;
  Uint *parent = inloc->edgeparent;
  if (parent == stree->brancharray) {
    startdescent(d, outloc, nullptr, parent, label + 1, label + onedge - 1, 0, 1);
    return;
  }
  startdescent(d, outloc, nullptr, suffixlink(stree, parent, inloc->stringlength - onedge), label,
               label + onedge - 1, 0, 1);
  d->stage = linkedstage(parent, 1);
}

} // namespace
