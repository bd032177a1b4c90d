// Decoded records of branch nodes and leaf words.
#include "../inspect.h"

namespace {

// Decodes a brother word: null address for nil, toleaf kept.
void decodebrother(const Suffixtree *stree, Noderef *noderef, Uint ref)
{
  if (isnilreference(ref))
    noderef->address = nullptr;
  else
    *noderef = decodereferencestree(stree, ref);
}

} // namespace

// Writes the requested fields, plus the depth when the suffix link is wanted; callers must not
// rely on the others.
void getbranchinfostree(const Suffixtree *stree, Uint whichinfo, Branchinfo *branchinfo,
                        Uint *btptr)
{
  // The link lookup of a large node takes the depth as input, so it has to be decoded first.
  if (whichinfo & WANTSUFFIXLINK)
    whichinfo |= WANTDEPTH;
  // Nodes from openchain onwards get both depth and head position as soon as either is decoded,
  // and their link is the next slot, as for small nodes.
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

// A leaf's table word is its brother reference, so the last child yields a null address.
void getleafinfostree(const Suffixtree *stree, Noderef *noderef, const Uint *leafptr)
{
  decodebrother(stree, noderef, *leafptr);
}
