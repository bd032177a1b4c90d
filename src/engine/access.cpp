// Decoding of branch nodes, leaf words and construction heads.
#include "suffixtree.h"

namespace {

// Decodes a brother word: null address for nil, toleaf kept.
void decodebrother(const Suffixtree *stree, Noderef *noderef, Uint ref)
{
  if (isnilreference(ref))
    noderef->address = nullptr;
  else
    *noderef = decodereferencestree(stree, ref);
}

// Head position of a branch node met during construction, whose newest
// node, committed small, lies just before nextbranchslot.
Uint constructionheadpos(const Suffixtree *stree, const Uint *btptr)
{
  Uint headposition;
  decodebranchstree(stree, btptr, stree->nextbranchslot - SMALLWORDS, &headposition);
  return headposition;
}

} // namespace

void getbranchinfostree(const Suffixtree *stree, Uint whichinfo, Branchinfo *branchinfo,
                        Uint *btptr)
{
  if (whichinfo & WANTSUFFIXLINK)
    whichinfo |= WANTDEPTH;
  bool chained = stree->openchain != nullptr && btptr >= stree->openchain;
  if (whichinfo & (WANTDEPTH | WANTHEADPOS)) {
    Uint headposition;
    Uint depth = decodebranchstree(stree, btptr, stree->nextbranchslot - SMALLWORDS, &headposition);
    if (chained || (whichinfo & WANTDEPTH))
      branchinfo->depth = depth;
    if (chained || (whichinfo & WANTHEADPOS))
      branchinfo->headposition = headposition;
  }
  if (whichinfo & WANTSUFFIXLINK) {
    if (chained || issmallnode(btptr))
      branchinfo->suffixlink = btptr + SMALLWORDS;
    else
      branchinfo->suffixlink =
          stree->brancharray + getlargelinkstree(stree, btptr, branchinfo->depth);
  }
  if (whichinfo & WANTFIRSTSUCC)
    branchinfo->firstsucc = decodereferencestree(stree, btptr[FIRSTSUCCWORD] & SMALLMASK);
  if (whichinfo & WANTRIGHTBROTHER)
    decodebrother(stree, &branchinfo->rightbrother, btptr[RIGHTBROTHERWORD]);
}

void getleafinfostree(const Suffixtree *stree, Noderef *noderef, const Uint *leafptr)
{
  decodebrother(stree, noderef, *leafptr);
}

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
