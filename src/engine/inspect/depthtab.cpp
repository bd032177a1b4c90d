// Histogram of branch nodes by depth.
#include <cstdio>

#include "../inspect.h"

namespace {

// Counts branch nodes by depth and prints the depths that occur. A storage-order walk passes each
// node's depth to a callback that raises one counter, growing the table on demand. Printing reads
// the entries below used, so the table is filled first.
Sint countdepth(const Suffixtree *, Uint *, Uint depth, Uint, void *info)
{
  auto *depthtable = static_cast<Depthtable *>(info);
  if (depth >= depthtable->capacity) {
    // Sized from the depth itself, since one node may lie far beyond the old capacity.
    Uint capacity = depth + DEPTHTABINCREMENT;
    depthtable->counts = ALLOCSPACE(depthtable->counts, Uint, capacity);
    for (Uint i = depthtable->capacity; i < capacity; i++)
      depthtable->counts[i] = 0;
    depthtable->capacity = capacity;
  }
  if (depth >= depthtable->used)
    depthtable->used = depth + 1;
  depthtable->counts[depth]++;
  return 0;
}

} // namespace

// Counters are not cleared here, so a second call adds to the first.
void makedepthtabstree(Depthtable *depthtable, const Suffixtree *stree)
{
  overallstree(stree, 0, countdepth, depthtable);
}

void showdepthtab(const Depthtable *depthtable)
{
  for (Uint depth = 0; depth < depthtable->used; depth++)
    if (depthtable->counts[depth] != 0)
      std::printf("Depth %lu %lu\n", static_cast<unsigned long>(depth),
                  static_cast<unsigned long>(depthtable->counts[depth]));
}
