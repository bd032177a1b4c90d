// Leaf counts of all branch nodes, computed in one depth-first traversal.
#include "../inspect.h"

namespace {

// Counters of the branch nodes open on the traversal's path.
struct Leafcounter {
  const Suffixtree *stree; // tree being counted
  Uint *counts;            // one counter per open node, the root first
  Uint capacity;           // entries allocated
  Uint height;             // entries in use
};

Sint processleaf(Uint, Uint *, void *info)
{
  auto *counter = static_cast<Leafcounter *>(info);
  counter->counts[counter->height - 1]++;
  return 0;
}

bool processbranch1(Uint *, void *info)
{
  auto *counter = static_cast<Leafcounter *>(info);
  if (counter->height >= counter->capacity) {
    counter->capacity += STACKINCREMENT;
    counter->counts = ALLOCSPACE(counter->counts, Uint, counter->capacity);
  }
  counter->counts[counter->height++] = 0;
  return true;
}

// The finished node's count goes to its table entry and into its parent's.
Sint processbranch2(Uint *btptr, void *info)
{
  auto *counter = static_cast<Leafcounter *>(info);
  Uint count = counter->counts[--counter->height];
  counter->counts[counter->height] = 0;
  counter->counts[counter->height - 1] += count;
  Branchinfo branchinfo;
  getbranchinfostree(counter->stree, WANTHEADPOS, &branchinfo, btptr);
  counter->stree->leafcounts[branchinfo.headposition] = count;
  return 0;
}

} // namespace

Sint addleafcountsstree(Suffixtree *stree)
{
  if (stree->leafcounts != nullptr)
    FREESPACE(stree->leafcounts);
  Leafcounter counter{stree, ALLOCSPACE(nullptr, Uint, STACKINCREMENT), STACKINCREMENT, 0};
  stree->leafcounts = ALLOCSPACE(nullptr, Uint, stree->leafsinserted + 1);
  for (Uint i = 0; i <= stree->leafsinserted; i++)
    stree->leafcounts[i] = 0;
  counter.counts[counter.height++] = 0;
  Noderef root{0, stree->brancharray};
  depthfirststree(stree, &root, processleaf, processbranch1, processbranch2, nullptr, nullptr,
                  &counter);
  FREESPACE(counter.counts);
  return 0;
}

Uint getleafcountstree(const Suffixtree *stree, Uint *btptr)
{
  Branchinfo branchinfo;
  getbranchinfostree(stree, WANTHEADPOS, &branchinfo, btptr);
  return stree->leafcounts[branchinfo.headposition];
}
