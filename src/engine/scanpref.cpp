// Prefix scans, rescans and suffix-link moves down a completed suffix
// tree, written once as resumable steps: the plain entry points run the
// steps to their end, while the match scan's interleaved walks let them
// pause where a load is likely to miss the cache, after prefetching it,
// and run another walk meanwhile.
#include "suffixtree.h"

#include <algorithm>
#include <cstdint>

namespace {

// Query symbols from left to right inclusive; 0 when left > right.
Uint querysymbols(const Uchar *left, const Uchar *right)
{
  return left > right ? 0 : Uint(right - left + 1);
}

// Skip still pending below a string of length depth, never more than the
// query holds, so that a claim beyond the query cannot lead past it.
Uint pendingskip(Uint rescanlength, Uint depth, Uint available)
{
  return rescanlength > depth ? std::min(rescanlength - depth, available) : 0;
}

// Number of leading symbols on which label and query agree, starting at
// k (known to agree) and comparing at most up to limit (k when k >=
// limit). The symbols compared count as work, in pieces of at most
// INTERRUPTWORK, so that one long run is interruptible too.
// O(result - k).
Uint extendmatch(const Uchar *label, const Uchar *query, Uint k, Uint limit)
{
  while (k < limit) {
    Uint piece = limit - k < INTERRUPTWORK ? limit : k + INTERRUPTWORK;
    Uint from = k;
    while (k < piece && label[k] == query[k])
      k++;
    countworkstree(1 + (k - from));
    if (k < piece)
      break;
  }
  return k;
}

void appendpath(Patharray *path, Uint depth, Uint stringstart, Uint *node)
{
  if (path->count >= path->capacity) {
    path->capacity += PATHINCREMENT;
    path->entries = ALLOCSPACE(path->entries, Pathentry, path->capacity);
  }
  path->entries[path->count++] = Pathentry{depth, stringstart, node};
}

// Suffix link of the branch node at btptr, whose depth is given.
Uint *suffixlink(const Suffixtree *stree, Uint *btptr, Uint depth)
{
  if (issmallnode(btptr))
    return btptr + SMALLWORDS;
  return stree->brancharray + getlargelinkstree(stree, btptr, depth);
}

// Prefetches the words of a branch node and, for a small node, those of
// the large node that closes its chain, where its depth and head are.
void prefetchnode(const Uint *node)
{
  __builtin_prefetch(node);
  if (issmallnode(node))
    __builtin_prefetch(node + SMALLWORDS * node[DEPTHWORD]);
}

// Whether the symbol at label + k lies in another cache line than label
// itself, which was just read.
bool beyondline(const Uchar *label, Uint k)
{
  return (reinterpret_cast<std::uintptr_t>(label) ^ reinterpret_cast<std::uintptr_t>(label + k)) >=
         64;
}

// --- Child search ---

// Starts the search of the child of node (of the given depth) whose edge
// starts with symbol. The root's successor table is taken at once (it
// stays cached); the child it names is then read like any other, so that
// its words and first symbol are loaded, as the scan needs them next.
void startchildsearch(const Suffixtree *stree, Childsearch *c, const Uint *node, Uint depth,
                      Uchar symbol)
{
  c->ref = node == stree->brancharray ? stree->rootsuccs[symbol] : node[FIRSTSUCCWORD] & SMALLMASK;
  c->depth = depth;
  c->symbol = symbol;
  c->stage = Childstage::examine;
}

// Settles the child examined by its first symbol: true when the search
// ends (the lists are sorted, so a greater symbol ends it with nil), else
// the search moves on to next.
bool settlechild(Childsearch *c, Uchar first, Uint next)
{
  if (first >= c->symbol) {
    if (first != c->symbol)
      c->ref = NILBIT;
    return true;
  }
  c->ref = next;
  c->stage = Childstage::examine;
  return false;
}

// Advances a child search: true when it ended, its result in c->ref (a
// child reference or nil). With pausing, returns false after prefetching
// each child's words, a small child's chain end and the child's first
// symbol, before reading them. One child examined per pass.
template<bool pausing>
bool searchchild(const Suffixtree *stree, Childsearch *c)
{
  for (;;) {
    switch (c->stage) {
    case Childstage::examine: {
      if (isnilreference(c->ref))
        return true;
      Uint number = referencenumber(c->ref);
      if (isleafreference(c->ref)) {
        if (c->depth + number == stree->textlen) {
          c->ref = NILBIT; // the end-marker leaf is last and matches nothing
          return true;
        }
        c->stage = Childstage::leaf;
        if constexpr (pausing) {
          __builtin_prefetch(stree->leafarray + number);
          __builtin_prefetch(stree->text + c->depth + number);
          return false;
        }
        break;
      }
      c->stage = Childstage::branch;
      if constexpr (pausing) {
        __builtin_prefetch(stree->brancharray + number);
        return false;
      }
      break;
    }
    case Childstage::leaf: {
      Uint leaf = referencenumber(c->ref);
      if (settlechild(c, stree->text[c->depth + leaf], stree->leafarray[leaf]))
        return true;
      break;
    }
    case Childstage::branch: {
      const Uint *child = stree->brancharray + c->ref;
      c->stage = Childstage::head;
      if constexpr (pausing) {
        if (issmallnode(child)) {
          __builtin_prefetch(child + SMALLWORDS * child[DEPTHWORD]);
          return false;
        }
      }
      break;
    }
    case Childstage::head: {
      decodebranchstree(stree, stree->brancharray + c->ref, nullptr, &c->head);
      c->stage = Childstage::firstsymbol;
      if constexpr (pausing) {
        __builtin_prefetch(stree->text + c->head + c->depth);
        return false;
      }
      break;
    }
    case Childstage::firstsymbol: {
      const Uint *child = stree->brancharray + c->ref;
      if (settlechild(c, stree->text[c->head + c->depth], child[RIGHTBROTHERWORD]))
        return true;
      break;
    }
    }
  }
}

// --- Descents: scans, rescans and suffix-link moves ---

// Leaves d->loc n symbols down the edge below d->node whose label is
// d->label, and ends the scan.
void stopinedge(Descent *d, Uint n)
{
  Treelocation *loc = d->loc;
  loc->edgeparent = d->node;
  loc->edgelabel = d->label;
  loc->edgelength = d->edgelength;
  loc->edgerest = d->edgelength - n;
  d->result = n == querysymbols(d->left, d->right) ? nullptr : d->left + n;
  d->stage = Descentstage::done;
}

// The scan's step once the child below d->node starting with *left is
// known (not nil): sets up the comparison of its edge, or passes it
// whole while the skip covers it.
void enterscanchild(const Suffixtree *stree, Descent *d)
{
  Uint ref = d->child.ref;
  Uint available = querysymbols(d->left, d->right);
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
  } else {
    Uint childdepth = decodebranchstree(stree, loc->lowernode.address, nullptr, &loc->stringstart);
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
  d->stage = Descentstage::compare;
}

// The scan's step after comparing the edge into the child: stops on the
// edge, or enters the child and goes on below it.
void leavescanchild(Descent *d, Uint n)
{
  Treelocation *loc = d->loc;
  loc->stringlength = d->depth + n;
  if (n < d->edgelength) {
    stopinedge(d, n);
    return;
  }
  if (d->path != nullptr)
    appendpath(d->path, loc->stringlength, loc->stringstart, loc->lowernode.address);
  d->left += d->edgelength;
  d->node = loc->lowernode.address;
  d->depth = loc->stringlength;
  d->stage = Descentstage::edge;
}

// The rescan's step once the child below d->node starting with *left is
// known (not nil): it ends on the child's edge or enters the child.
void rescanchild(const Suffixtree *stree, Descent *d)
{
  Uint ref = d->child.ref;
  Uint rest = querysymbols(d->left, d->right);
  Treelocation *loc = d->loc;
  Noderef child = decodereferencestree(stree, ref);
  loc->edgeparent = d->node;
  loc->lowernode = child;
  loc->stringlength = d->depth + rest;
  d->stage = Descentstage::done;
  if (child.toleaf) {
    Uint leaf = referencenumber(ref);
    loc->stringstart = leaf;
    loc->edgelabel = stree->text + d->depth + leaf;
    loc->edgelength = stree->textlen + 1 - (d->depth + leaf);
    loc->edgerest = loc->edgelength - rest;
    return;
  }
  Uint childdepth = decodebranchstree(stree, child.address, nullptr, &loc->stringstart);
  Uint edgelength = childdepth - d->depth;
  loc->edgelabel = stree->text + loc->stringstart + d->depth;
  loc->edgelength = edgelength;
  if (edgelength >= rest) {
    loc->edgerest = edgelength - rest;
    return;
  }
  d->left += edgelength;
  d->node = child.address;
  d->depth = childdepth;
  d->stage = Descentstage::edge;
}

// Advances a descent: true when it ended. With pausing, returns false
// after prefetching what it reads next wherever that is likely not
// cached: a suffix-link target, each child examined (in searchchild),
// and edge text away from the symbol just read.
template<bool pausing>
bool stepdescent(const Suffixtree *stree, Descent *d)
{
  Treelocation *loc = d->loc;
  for (;;) {
    switch (d->stage) {
    case Descentstage::linked:
      d->stage = d->rescan ? Descentstage::atnode : Descentstage::done;
      if constexpr (pausing) {
        prefetchnode(d->node);
        return false;
      }
      break;
    case Descentstage::inedge:
      d->stage = Descentstage::inedgecompare;
      if constexpr (pausing) {
        if (d->matched < d->limit) {
          __builtin_prefetch(d->label + d->matched);
          return false;
        }
      }
      break;
    case Descentstage::inedgecompare: {
      Uint n = extendmatch(d->label, d->left, d->matched, d->limit);
      if (loc->lowernode.toleaf || n < loc->edgerest) {
        loc->stringlength += n;
        loc->edgerest -= n;
        d->result = d->left + n;
        d->stage = Descentstage::done;
        break;
      }
      if (d->path != nullptr)
        appendpath(d->path, loc->stringlength + loc->edgerest, loc->stringstart,
                   loc->lowernode.address);
      d->node = loc->lowernode.address;
      d->left += n;
      d->stage = Descentstage::atnode;
      break;
    }
    case Descentstage::atnode:
      d->depth = decodebranchstree(stree, d->node, nullptr, &loc->stringstart);
      loc->stringlength = d->depth;
      loc->edgerest = 0;
      loc->lowernode = Noderef{0, d->node};
      // Each full edge taken lowers skip and the query symbols alike, so
      // the skip never exceeds what the query holds.
      d->skip = pendingskip(d->rescanlength, d->depth, querysymbols(d->left, d->right));
      d->stage = Descentstage::edge;
      break;
    case Descentstage::edge:
      if (d->left > d->right) {
        d->result = nullptr;
        d->stage = Descentstage::done;
        break;
      }
      countworkstree(1); // an edge: its child list (at most 257 entries) and skip
      startchildsearch(stree, &d->child, d->node, d->depth, *d->left);
      d->stage = Descentstage::child;
      break;
    case Descentstage::child:
      if (!searchchild<pausing>(stree, &d->child))
        return false;
      if (isnilreference(d->child.ref)) {
        d->result = d->left; // a rescan stays at the deepest node
        d->stage = Descentstage::done;
      } else if (d->rescan) {
        rescanchild(stree, d);
      } else {
        enterscanchild(stree, d);
        if constexpr (pausing) {
          if (d->matched < d->limit && beyondline(d->label, d->matched)) {
            __builtin_prefetch(d->label + d->matched);
            return false;
          }
        }
      }
      break;
    case Descentstage::compare:
      leavescanchild(d, extendmatch(d->label, d->left, d->matched, d->limit));
      break;
    case Descentstage::done:
      return true;
    }
  }
}

// Sets the fields every descent starts with.
void startdescent(Descent *d, Treelocation *loc, Patharray *path, Uint *node, const Uchar *left,
                  const Uchar *right, Uint rescanlength, Uchar rescan)
{
  d->loc = loc;
  d->path = path;
  d->node = node;
  d->left = left;
  d->right = right;
  d->rescanlength = rescanlength;
  d->rescan = rescan;
  d->result = nullptr;
  d->stage = Descentstage::atnode;
}

// Runs a descent to its end without pausing.
void rundescent(const Suffixtree *stree, Descent *d)
{
  stepdescent<false>(stree, d);
}

} // namespace

void startnodedescentstree(Descent *d, Patharray *path, Treelocation *loc, Uint *node,
                           const Uchar *left, const Uchar *right, Uint rescanlength)
{
  startdescent(d, loc, path, node, left, right, rescanlength, 0);
}

void startlocationdescentstree(const Suffixtree *stree, Descent *d, Patharray *path,
                               Treelocation *outloc, const Treelocation *inloc, const Uchar *left,
                               const Uchar *right, Uint rescanlength)
{
  Treelocation in = *inloc; // outloc may be inloc
  startdescent(d, outloc, path, in.lowernode.address, left, right, rescanlength, 0);
  if (in.edgerest == 0) {
    if (path != nullptr)
      appendpath(path, in.stringlength, in.stringstart, in.lowernode.address);
    return;
  }
  Uint available = querysymbols(left, right);
  Uint skip = pendingskip(rescanlength, in.stringlength, available);
  d->label = in.edgelabel + (in.edgelength - in.edgerest);
  if (in.lowernode.toleaf) {
    Uint symbols = in.edgerest - 1; // end marker excluded
    d->matched = std::min(skip, symbols);
    d->limit = std::min(available, symbols);
    in.stringstart = Uint(in.lowernode.address - stree->leafarray);
  } else if (skip >= in.edgerest) {
    d->matched = d->limit = in.edgerest;
  } else {
    d->matched = skip;
    d->limit = std::min(available, in.edgerest);
  }
  *outloc = in;
  d->stage = Descentstage::inedge;
}

void startlinkdescentstree(const Suffixtree *stree, Descent *d, Treelocation *outloc,
                           const Treelocation *inloc)
{
  if (inloc->edgerest == 0) {
    Uint *target = suffixlink(stree, inloc->lowernode.address, inloc->stringlength);
    outloc->stringstart = inloc->stringstart + 1;
    outloc->stringlength = inloc->stringlength - 1;
    outloc->edgerest = 0;
    outloc->lowernode = Noderef{0, target};
    startdescent(d, outloc, nullptr, target, nullptr, nullptr, 0, 0);
    d->stage = Descentstage::linked;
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
  d->stage = Descentstage::linked;
}

bool stepdescentstree(const Suffixtree *stree, Descent *d, bool pausing)
{
  return pausing ? stepdescent<true>(stree, d) : stepdescent<false>(stree, d);
}

Uint findchildstree(const Suffixtree *stree, const Uint *node, Uint depth, Uchar symbol)
{
  Childsearch c;
  startchildsearch(stree, &c, node, depth, symbol);
  searchchild<false>(stree, &c);
  return c.ref;
}

const Uchar *scanprefixfromnodestree(const Suffixtree *stree, Treelocation *loc, Uint *node,
                                     const Uchar *left, const Uchar *right, Uint rescanlength)
{
  Descent d;
  startnodedescentstree(&d, nullptr, loc, node, left, right, rescanlength);
  rundescent(stree, &d);
  return d.result;
}

const Uchar *scanprefixstree(const Suffixtree *stree, Treelocation *outloc,
                             const Treelocation *inloc, const Uchar *left, const Uchar *right,
                             Uint rescanlength)
{
  Descent d;
  startlocationdescentstree(stree, &d, nullptr, outloc, inloc, left, right, rescanlength);
  rundescent(stree, &d);
  return d.result;
}

const Uchar *findprefixpathfromnodestree(const Suffixtree *stree, Patharray *path,
                                         Treelocation *loc, Uint *node, const Uchar *left,
                                         const Uchar *right, Uint rescanlength)
{
  Descent d;
  startnodedescentstree(&d, path, loc, node, left, right, rescanlength);
  rundescent(stree, &d);
  return d.result;
}

const Uchar *findprefixpathstree(const Suffixtree *stree, Patharray *path, Treelocation *outloc,
                                 const Treelocation *inloc, const Uchar *left, const Uchar *right,
                                 Uint rescanlength)
{
  Descent d;
  startlocationdescentstree(stree, &d, path, outloc, inloc, left, right, rescanlength);
  rundescent(stree, &d);
  return d.result;
}

void rescanstree(const Suffixtree *stree, Treelocation *loc, Uint *node, const Uchar *left,
                 const Uchar *right)
{
  Descent d;
  startdescent(&d, loc, nullptr, node, left, right, 0, 1);
  rundescent(stree, &d);
}

void linklocstree(const Suffixtree *stree, Treelocation *outloc, const Treelocation *inloc)
{
  Descent d;
  startlinkdescentstree(stree, &d, outloc, inloc);
  rundescent(stree, &d);
}
