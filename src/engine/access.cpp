// Suffix links of large nodes, the head during construction and the
// longest text.
#include "suffixtree.h"

namespace {

// Head position of a branch node met during construction, whose newest
// node, committed small, lies just before nextbranchslot.
Uint constructionheadpos(const Suffixtree *stree, const Uint *btptr)
{
  Uint headposition;
  decodebranchstree(stree, btptr, stree->nextbranchslot - SMALLWORDS, &headposition);
  return headposition;
}

} // namespace

Uint getlargelinkstree(const Suffixtree *, const Uint *btptr, Uint depth)
{
  return depth == 1 ? 0 : btptr[SUFFIXLINKWORD];
}

void getheadstringstree(const Suffixtree *stree, Headstring *headstring)
{
  if (stree->edgelast != nullptr) {
    headstring->length =
        stree->headdepth + static_cast<Uint>(stree->edgelast - stree->edgefirst + 1);
    Uint child = stree->splitchild;
    headstring->start = isleafreference(child)
                            ? referencenumber(child)
                            : constructionheadpos(stree, stree->brancharray + child);
  } else {
    headstring->length = stree->headdepth;
    headstring->start = stree->headdepth == 0 ? 0 : constructionheadpos(stree, stree->headbranch);
  }
}

Uint getmaxtextlenstree()
{
  return MAXTEXTLEN;
}
