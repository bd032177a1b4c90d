// Suffix-link moves: from the location of a string a.w to that of w.
#include "suffixtree.h"

namespace {

// Suffix link of the branch node at btptr, whose depth is given.
Uint *suffixlink(const Suffixtree *stree, Uint *btptr, Uint depth)
{
  // The link target of a small node is stored right behind it, so no depth is needed.
  if (issmallnode(btptr))
    return btptr + SMALLWORDS;
  return stree->brancharray + getlargelinkstree(stree, btptr, depth);
}

} // namespace

// Moves down from node by the string left..right, which may be empty. Only the first symbol of
// each edge selects the child and the rest is skipped by length, so the string should be known to
// occur below node.
void rescanstree(const Suffixtree *stree, Treelocation *loc, Uint *node, const Uchar *left,
                 const Uchar *right)
{
  Uint depth = decodebranchstree(stree, node, nullptr, &loc->stringstart);
  loc->stringlength = depth;
  loc->edgerest = 0;
  loc->lowernode = Noderef{0, node};
  while (left <= right) {
    countworkstree(1); // an edge: its child list, at most 257 entries
    Uint rest = Uint(right - left + 1);
    Uint ref = findchildstree(stree, node, depth, *left);
    if (isnilreference(ref))
      return; // the string does not occur: stay at the deepest node
    Noderef child = decodereferencestree(stree, ref);
    loc->edgeparent = node;
    loc->lowernode = child;
    loc->stringlength = depth + rest;
    if (child.toleaf) {
      Uint leaf = referencenumber(ref);
      loc->stringstart = leaf;
      loc->edgelabel = stree->text + depth + leaf;
      // The extra 1 counts the end marker: with textlen 10, depth 3 and leaf 4 the label starts at
      // 7 and has length 4.
      loc->edgelength = stree->textlen + 1 - (depth + leaf);
      loc->edgerest = loc->edgelength - rest;
      return;
    }
    Uint childdepth = decodebranchstree(stree, child.address, nullptr, &loc->stringstart);
    Uint edgelength = childdepth - depth;
    loc->edgelabel = stree->text + loc->stringstart + depth;
    loc->edgelength = edgelength;
    // With 3 symbols left, an edge of 5 ends the move with edgerest 2, and an edge of 3 ends it
    // exactly on the child with 0. An edge of 2 is passed and leaves 1 symbol.
    if (edgelength >= rest) {
      loc->edgerest = edgelength - rest;
      return;
    }
    left += edgelength;
    node = child.address;
    depth = childdepth;
  }
}

// The string of inloc must not be empty, since one symbol is dropped from it.
void linklocstree(const Suffixtree *stree, Treelocation *outloc, const Treelocation *inloc)
{
  Uint length = inloc->stringlength - 1;
  // On a node the link leads straight to the target; the edge fields of outloc are not set.
  if (inloc->edgerest == 0) {
    outloc->lowernode =
        Noderef{0, suffixlink(stree, inloc->lowernode.address, inloc->stringlength)};
    outloc->stringstart = inloc->stringstart + 1;
    outloc->stringlength = length;
    outloc->edgerest = 0;
    return;
  }
  Uint onedge = inloc->edgelength - inloc->edgerest;
  const Uchar *label = inloc->edgelabel;
  Uint *parent = inloc->edgeparent;
  // From the root, the dropped symbol is the first of the label. Otherwise the parent's link drops
  // it and the whole label part is rescanned: stringlength 7 with 3 symbols on the edge gives
  // parent depth 4.
  if (parent == stree->brancharray)
    rescanstree(stree, outloc, parent, label + 1, label + onedge - 1);
  else
    rescanstree(stree, outloc, suffixlink(stree, parent, inloc->stringlength - onedge), label,
                label + onedge - 1);
  outloc->stringlength = length;
}
