// Test for branch nodes whose only children are two leaves.
#include "../inspect.h"

// Follows the child list through the leaf table and accepts it only if it ends after two leaves.
// Leaves 7 and 3 come back as 3, 7; twoleaves may be written even when the result is false.
bool exactlytwoleavesstree(const Suffixtree *stree, Uint *twoleaves, const Uint *btptr)
{
  Uint first = btptr[FIRSTSUCCWORD] & SMALLMASK;
  if (!isleafreference(first))
    return false;
  twoleaves[0] = referencenumber(first);
  Uint second = stree->leafarray[twoleaves[0]];
  if (isnilreference(second) || !isleafreference(second))
    return false;
  Uint leaf = referencenumber(second);
  if (twoleaves[0] > leaf) {
    twoleaves[1] = twoleaves[0];
    twoleaves[0] = leaf;
  } else {
    twoleaves[1] = leaf;
  }
  return isnilreference(stree->leafarray[leaf]);
}
