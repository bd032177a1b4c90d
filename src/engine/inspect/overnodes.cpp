// Storage-order walks over all branch nodes and over the maximal ones.
#include "../inspect.h"

namespace {

// Whether the node with head position headposition is marked non-maximal.
bool ismarked(const Suffixtree *stree, Uint headposition)
{
  return (stree->nonmaximal[headposition >> 5] & (Uint(0x80000000) >> (headposition & 31))) != 0;
}

} // namespace

void overallstree(const Suffixtree *stree, Uchar withoutroot, Nodefunction nodefunction, void *info)
{
  auto visit = [&](Uint *btptr, Uint depth, Uint headposition) {
    countworkstree(1);
    nodefunction(stree, btptr, depth, headposition, info);
  };
  Uint *btptr = stree->brancharray + (withoutroot ? LARGEWORDS : 0);
  while (btptr < stree->nextbranchslot) {
    if (!issmallnode(btptr)) {
      visit(btptr, btptr[DEPTHWORD], btptr[HEADPOSWORD]);
      btptr += LARGEWORDS;
      continue;
    }
    // A chain: its small nodes lie in order of falling distance before
    // the large node that ends it, which the next pass visits.
    const Uint *large = btptr + SMALLWORDS * btptr[DEPTHWORD];
    for (Uint distance = btptr[DEPTHWORD]; distance > 0; distance--, btptr += SMALLWORDS)
      visit(btptr, large[DEPTHWORD] + distance, large[HEADPOSWORD] - distance);
  }
}

void overmaximalstree(const Suffixtree *stree, Nodefunction nodefunction, void *info)
{
  if (stree->nonmaximal == nullptr)
    enginefatal(Enginefailure::internal, "stree->nonmaximal is NULL\n");
  Uint *btptr = stree->brancharray + LARGEWORDS;
  while (btptr < stree->nextbranchslot) {
    countworkstree(1);
    Uint depth = btptr[DEPTHWORD];
    Uint headposition = btptr[HEADPOSWORD];
    Uint *next = btptr + LARGEWORDS;
    if (issmallnode(btptr)) {
      // Only the first node of a chain can be maximal: each later one
      // and the closing large node are the link target of the one before.
      Uint distance = btptr[DEPTHWORD];
      const Uint *large = btptr + SMALLWORDS * distance;
      depth = large[DEPTHWORD] + distance;
      headposition = large[HEADPOSWORD] - distance;
      next = btptr + SMALLWORDS * distance + LARGEWORDS;
    }
    if (!ismarked(stree, headposition))
      nodefunction(stree, btptr, depth, headposition, info);
    btptr = next;
  }
}
