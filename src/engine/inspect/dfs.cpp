// Depth-first traversal of a subtree with an explicit stack.
#include "../inspect.h"

namespace {

// The traversal's stack of branch nodes, start node at the bottom.
struct Nodestack {
  Uint **entries; // space-manager block
  Uint capacity;  // entries allocated
  Uint height;    // entries in use
};

void pushnode(Nodestack *stack, Uint *node)
{
  if (stack->height >= stack->capacity) {
    stack->capacity += STACKINCREMENT;
    stack->entries = ALLOCSPACE(stack->entries, Uint *, stack->capacity);
  }
  stack->entries[stack->height++] = node;
}

// The walk below the branch node start; the loop form is fixed by the
// callback set, so leaf-only walks test for no branch callback.
template<bool withbranches, bool withstopcheck>
Sint walk(const Suffixtree *stree, Uint *start, Processleaf processleaf,
          Processbranch1 processbranch1, Processbranch2 processbranch2, Stopcheck stopcheck,
          void *stopinfo, void *info)
{
  // The start node is pushed directly: neither branch callback sees it, and its own brothers are
  // not followed.
  Nodestack stack{ALLOCSPACE(nullptr, Uint *, STACKINCREMENT), STACKINCREMENT, 0};
  pushnode(&stack, start);
  Noderef current = decodereferencestree(stree, start[FIRSTSUCCWORD] & SMALLMASK);
  bool ascending = false;
  // Where the path to the next leaf parts from that to the leaf before. It starts as null, which
  // the first leaf receives if no subtree was skipped before it.
  Uint *lcanode = nullptr;
  Sint result = 0;
  for (;;) {
    countworkstree(1);
    // A stop leaves result at 0, so the caller cannot tell it from a finished walk.
    if constexpr (withstopcheck)
      if (stopcheck(stopinfo))
        break;
    if (!ascending) {
      Uint brother;
      if (current.toleaf) {
        Uint leaf = Uint(current.address - stree->leafarray);
        if (processleaf(leaf, lcanode, info) != 0) {
          result = -1;
          break;
        }
        brother = *current.address;
        // The next leaf may lie deep below the brother, yet it parts from this one at their common
        // parent, the top of the stack. Entering branch nodes therefore leaves lcanode alone.
        if (!isnilreference(brother))
          lcanode = stack.entries[stack.height - 1];
      } else {
        bool enter = true;
        if constexpr (withbranches)
          enter = processbranch1(current.address, info);
        // A refused node is not pushed, so its subtree is skipped and processbranch2 is not called
        // for it.
        if (enter) {
          pushnode(&stack, current.address);
          current = decodereferencestree(stree, current.address[FIRSTSUCCWORD] & SMALLMASK);
          continue;
        }
        brother = current.address[RIGHTBROTHERWORD];
      }
      if (isnilreference(brother))
        ascending = true;
      else
        current = decodereferencestree(stree, brother);
    }
    // Not an else branch: a last child handled above sets ascending and its parent is popped in
    // the same pass.
    if (ascending) {
      if (stack.height == 1)
        break;
      Uint *node = stack.entries[--stack.height];
      if constexpr (withbranches)
        if (processbranch2(node, info) != 0) {
          result = -2;
          break;
        }
      // Without a brother ascending stays set, and the next pass pops one level more.
      Uint brother = node[RIGHTBROTHERWORD];
      if (!isnilreference(brother)) {
        current = decodereferencestree(stree, brother);
        ascending = false;
        lcanode = stack.entries[stack.height - 1];
      }
    }
  }
  FREESPACE(stack.entries);
  return result;
}

} // namespace

// Returns 0 at the end or on a stop, -1 if processleaf fails and -2 if processbranch2 does.
// Without processbranch1 the walk enters every branch node and ignores processbranch2.
Sint depthfirststree(const Suffixtree *stree, const Noderef *start, Processleaf processleaf,
                     Processbranch1 processbranch1, Processbranch2 processbranch2,
                     Stopcheck stopcheck, void *stopinfo, void *info)
{
  // A lone leaf needs no stack; it is reported without asking stopcheck.
  if (start->toleaf) {
    Uint leaf = Uint(start->address - stree->leafarray);
    return processleaf(leaf, nullptr, info) == 0 ? 0 : -1;
  }
  if (stopcheck != nullptr && stopcheck(stopinfo))
    return 0;
  if (processbranch1 != nullptr) {
    if (stopcheck != nullptr)
      return walk<true, true>(stree, start->address, processleaf, processbranch1, processbranch2,
                              stopcheck, stopinfo, info);
    return walk<true, false>(stree, start->address, processleaf, processbranch1, processbranch2,
                             stopcheck, stopinfo, info);
  }
  if (stopcheck != nullptr)
    return walk<false, true>(stree, start->address, processleaf, processbranch1, processbranch2,
                             stopcheck, stopinfo, info);
  return walk<false, false>(stree, start->address, processleaf, processbranch1, processbranch2,
                            stopcheck, stopinfo, info);
}

Sint insertinleaflist(Uint leafnumber, Uint *lcanode, void *info)
{
  (void)lcanode;
  Leaflist *leaflist = static_cast<Leaflist *>(info);
  if (leaflist->count >= leaflist->capacity) {
    leaflist->capacity += LEAFLISTINCREMENT;
    leaflist->entries = ALLOCSPACE(leaflist->entries, Uint, leaflist->capacity);
  }
  leaflist->entries[leaflist->count++] = leafnumber;
  return 0;
}

// Leaves are appended in depth-first order after entries already in the list, as count is not
// reset here.
Sint makeleaflist(const Suffixtree *stree, Leaflist *leaflist, const Noderef *start)
{
  Sint result =
      depthfirststree(stree, start, insertinleaflist, nullptr, nullptr, nullptr, nullptr, leaflist);
  return result == 0 ? 0 : -1;
}
