// Walks over the children of one branch node: caller functions per
// child, the symbols of the node's string, and successor locations.
#include "../inspect.h"

namespace {

// Calls onleaf(leaf number) or onbranch(address) for each child of btptr,
// in list order.
template<typename Onleaf, typename Onbranch>
void overchildren(const Suffixtree *stree, const Uint *btptr, Onleaf onleaf, Onbranch onbranch)
{
  Uint ref = btptr[FIRSTSUCCWORD] & SMALLMASK;
  while (!isnilreference(ref)) {
    countworkstree(1);
    Uint number = referencenumber(ref);
    if (isleafreference(ref)) {
      onleaf(number);
      ref = stree->leafarray[number];
    } else {
      Uint *child = stree->brancharray + number;
      onbranch(child);
      ref = child[RIGHTBROTHERWORD];
    }
  }
}

// Makes room in a full list for all successors of one location: one per
// symbol of the text plus the end marker.
void growiffull(const Suffixtree *stree, Succlocationlist *list)
{
  if (list->count < list->capacity)
    return;
  list->capacity += stree->rootsucccount + 1;
  list->entries = ALLOCSPACE(list->entries, Succlocation, list->capacity);
}

void appendsucclocation(const Suffixtree *stree, Succlocationlist *list,
                        const Succlocation &location)
{
  growiffull(stree, list);
  list->entries[list->count++] = location;
}

// Appends the successors of the branch node btptr of depth depth; the
// end-marker leaf only when withendmarker.
void appendnodesuccs(const Suffixtree *stree, Uint *btptr, Uint depth, bool withendmarker,
                     Succlocationlist *list)
{
  overchildren(
      stree, btptr,
      [&](Uint leaf) {
        Uint lastpos = depth + leaf;
        if (withendmarker || lastpos < stree->textlen)
          appendsucclocation(stree, list,
                             {stree->textlen - lastpos, lastpos, 1, stree->leafarray + leaf});
      },
      [&](Uint *child) {
        Branchinfo info;
        getbranchinfostree(stree, WANTDEPTH | WANTHEADPOS, &info, child);
        appendsucclocation(stree, list,
                           {info.depth - depth - 1, info.headposition + depth, 0, child});
      });
}

} // namespace

void oversuccsstree(const Suffixtree *stree, const Uint *btptr, Leaffunction processleaf,
                    Branchfunction processbranch, void *info)
{
  if (processleaf == nullptr && processbranch == nullptr)
    enginefatal(Enginefailure::internal, "processleaf and processbranch are both undefined\n");
  auto leaf = [&](Uint number) { processleaf(stree, number, info); };
  auto branch = [&](Uint *child) { processbranch(stree, child, info); };
  auto skip = [](auto) {};
  if (processbranch == nullptr)
    overchildren(stree, btptr, leaf, skip);
  else if (processleaf == nullptr)
    overchildren(stree, btptr, skip, branch);
  else
    overchildren(stree, btptr, leaf, branch);
}

void showpathstree(const Suffixtree *stree, Uint *btptr, Symbolfunction showsymbol, void *info)
{
  Branchinfo branchinfo;
  getbranchinfostree(stree, WANTDEPTH | WANTHEADPOS, &branchinfo, btptr);
  const Uchar *symbol = stree->text + branchinfo.headposition;
  for (Uint i = 0; i < branchinfo.depth; i++) {
    countworkstree(1);
    showsymbol(symbol[i], info);
  }
}

void rootsucclocationsstree(const Suffixtree *stree, Succlocationlist *list)
{
  growiffull(stree, list);
  appendnodesuccs(stree, stree->brancharray, 0, false, list);
}

void succlocationsstree(const Suffixtree *stree, Uchar skipendmarker, const Succlocation *location,
                        Succlocationlist *list)
{
  // The location may lie in the list, which is overwritten and may move.
  Succlocation from = *location;
  list->count = 0;
  growiffull(stree, list);
  if (from.edgerest > 0) {
    if (!(skipendmarker && from.toleaf && from.edgerest <= 1))
      appendsucclocation(stree, list,
                         {from.edgerest - 1, from.lastpos + 1, from.toleaf, from.address});
    return;
  }
  // A leaf reached by reading the end marker has no successors.
  if (from.toleaf)
    return;
  Branchinfo branchinfo;
  getbranchinfostree(stree, WANTDEPTH, &branchinfo, from.address);
  appendnodesuccs(stree, from.address, branchinfo.depth, !skipendmarker, list);
}
