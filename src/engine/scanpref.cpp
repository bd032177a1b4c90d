// Prefix scans: reading a query down a completed suffix tree, optionally
// recording the branch nodes passed.
#include "suffixtree.h"

#include <algorithm>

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

// Leaves loc n symbols down the edge below node whose label is given;
// returns the scan's result for a query of available symbols from left.
const Uchar *stopinedge(Treelocation *loc, Uint *node, const Uchar *label, Uint edgelength, Uint n,
                        const Uchar *left, Uint available)
{
  loc->edgeparent = node;
  loc->edgelabel = label;
  loc->edgelength = edgelength;
  loc->edgerest = edgelength - n;
  return n == available ? nullptr : left + n;
}

// Body of the from-node scans; withpath appends each branch node entered.
template<bool withpath>
const Uchar *scanfromnode(const Suffixtree *stree, Patharray *path, Treelocation *loc, Uint *node,
                          const Uchar *left, const Uchar *right, Uint rescanlength)
{
  Uint depth = decodebranchstree(stree, node, nullptr, &loc->stringstart);
  loc->stringlength = depth;
  loc->edgerest = 0;
  loc->lowernode = Noderef{0, node};
  // Each full edge taken lowers skip and the query symbols alike, so the
  // skip never exceeds what the query holds.
  Uint skip = pendingskip(rescanlength, depth, querysymbols(left, right));
  while (left <= right) {
    countworkstree(1); // an edge: its child list (at most 257 entries) and skip
    Uint available = querysymbols(left, right);
    Uint ref = findchildstree(stree, node, depth, *left);
    if (isnilreference(ref))
      return left;
    Noderef child = decodereferencestree(stree, ref);
    if (child.toleaf) {
      Uint leaf = referencenumber(ref);
      const Uchar *label = stree->text + depth + leaf;
      Uint symbols = Uint(stree->textend - label); // end marker excluded
      Uint n = extendmatch(label, left, std::max<Uint>(1, std::min(skip, symbols)),
                           std::min(available, symbols));
      loc->stringstart = leaf;
      loc->stringlength = depth + n;
      loc->lowernode = child;
      return stopinedge(loc, node, label, symbols + 1, n, left, available);
    }
    Uint childhead;
    Uint childdepth = decodebranchstree(stree, child.address, nullptr, &childhead);
    Uint edgelength = childdepth - depth;
    const Uchar *label = stree->text + childhead + depth;
    Uint n;
    if (skip >= edgelength) {
      n = edgelength;
      skip -= edgelength;
    } else {
      n = extendmatch(label, left, std::max<Uint>(1, skip), std::min(available, edgelength));
      skip = 0;
    }
    loc->stringstart = childhead;
    loc->stringlength = depth + n;
    loc->lowernode = child;
    if (n < edgelength)
      return stopinedge(loc, node, label, edgelength, n, left, available);
    if constexpr (withpath)
      appendpath(path, childdepth, childhead, child.address);
    left += edgelength;
    node = child.address;
    depth = childdepth;
  }
  return nullptr;
}

// Body of the continuing scans; withpath appends the branch node reached
// first and each one entered below it.
template<bool withpath>
const Uchar *scanfromlocation(const Suffixtree *stree, Patharray *path, Treelocation *outloc,
                              const Treelocation *inloc, const Uchar *left, const Uchar *right,
                              Uint rescanlength)
{
  Treelocation in = *inloc; // outloc may be inloc
  if (in.edgerest == 0) {
    if constexpr (withpath)
      appendpath(path, in.stringlength, in.stringstart, in.lowernode.address);
    return scanfromnode<withpath>(stree, path, outloc, in.lowernode.address, left, right,
                                  rescanlength);
  }
  Uint available = querysymbols(left, right);
  Uint skip = pendingskip(rescanlength, in.stringlength, available);
  const Uchar *label = in.edgelabel + (in.edgelength - in.edgerest);
  Uint n;
  if (in.lowernode.toleaf) {
    Uint symbols = in.edgerest - 1; // end marker excluded
    n = extendmatch(label, left, std::min(skip, symbols), std::min(available, symbols));
    in.stringstart = Uint(in.lowernode.address - stree->leafarray);
  } else if (skip >= in.edgerest) {
    n = in.edgerest;
  } else {
    n = extendmatch(label, left, skip, std::min(available, in.edgerest));
  }
  if (in.lowernode.toleaf || n < in.edgerest) {
    in.stringlength += n;
    in.edgerest -= n;
    *outloc = in;
    return left + n;
  }
  if constexpr (withpath)
    appendpath(path, in.stringlength + in.edgerest, in.stringstart, in.lowernode.address);
  return scanfromnode<withpath>(stree, path, outloc, in.lowernode.address, left + n, right,
                                rescanlength);
}

} // namespace

Uint findchildstree(const Suffixtree *stree, const Uint *node, Uint depth, Uchar symbol)
{
  if (node == stree->brancharray)
    return stree->rootsuccs[symbol];
  Uint ref = node[FIRSTSUCCWORD] & SMALLMASK;
  while (!isnilreference(ref)) {
    Uchar first;
    Uint next;
    if (isleafreference(ref)) {
      Uint leaf = referencenumber(ref);
      if (depth + leaf == stree->textlen)
        return NILBIT; // the end-marker leaf is last and matches nothing
      first = stree->text[depth + leaf];
      next = stree->leafarray[leaf];
    } else {
      const Uint *child = stree->brancharray + ref;
      Uint head;
      decodebranchstree(stree, child, nullptr, &head);
      first = stree->text[head + depth];
      next = child[RIGHTBROTHERWORD];
    }
    if (first >= symbol)
      return first == symbol ? ref : NILBIT;
    ref = next;
  }
  return ref;
}

const Uchar *scanprefixfromnodestree(const Suffixtree *stree, Treelocation *loc, Uint *node,
                                     const Uchar *left, const Uchar *right, Uint rescanlength)
{
  return scanfromnode<false>(stree, nullptr, loc, node, left, right, rescanlength);
}

const Uchar *scanprefixstree(const Suffixtree *stree, Treelocation *outloc,
                             const Treelocation *inloc, const Uchar *left, const Uchar *right,
                             Uint rescanlength)
{
  return scanfromlocation<false>(stree, nullptr, outloc, inloc, left, right, rescanlength);
}

const Uchar *findprefixpathfromnodestree(const Suffixtree *stree, Patharray *path,
                                         Treelocation *loc, Uint *node, const Uchar *left,
                                         const Uchar *right, Uint rescanlength)
{
  return scanfromnode<true>(stree, path, loc, node, left, right, rescanlength);
}

const Uchar *findprefixpathstree(const Suffixtree *stree, Patharray *path, Treelocation *outloc,
                                 const Treelocation *inloc, const Uchar *left, const Uchar *right,
                                 Uint rescanlength)
{
  return scanfromlocation<true>(stree, path, outloc, inloc, left, right, rescanlength);
}
