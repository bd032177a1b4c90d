// Pull-style iteration over the nodes of a suffix tree: storage order,
// child lists and depth-first order with a caller-held state.
#include "../inspect.h"

namespace {

// Whether btptr lies in the used part of the branch table.
bool inbranchtable(const Suffixtree *stree, const Uint *btptr)
{
  return btptr >= stree->brancharray && btptr < stree->nextbranchslot;
}

// out = the first child of the branch node btptr.
void firstchild(const Suffixtree *stree, Uint *btptr, Noderef *out)
{
  Branchinfo info;
  getbranchinfostree(stree, WANTFIRSTSUCC, &info, btptr);
  *out = info.firstsucc;
}

// Replaces node by its right brother; false (node untouched) if none.
bool tobrother(const Suffixtree *stree, Noderef *node)
{
  Noderef brother{};
  if (node->toleaf) {
    getleafinfostree(stree, &brother, node->address);
  } else {
    Branchinfo info{};
    getbranchinfostree(stree, WANTRIGHTBROTHER, &info, node->address);
    brother = info.rightbrother;
  }
  if (brother.address == nullptr)
    return false;
  *node = brother;
  return true;
}

void pushnode(Dfsstate *state, Uint *btptr)
{
  if (state->height >= state->capacity) {
    state->capacity += STACKINCREMENT;
    state->stack = ALLOCSPACE(state->stack, Uint *, state->capacity);
  }
  state->stack[state->height++] = btptr;
}

// Leaves the current subtree: the parent is reported on its way up, or
// the iteration ends (stack released) when only the start node is left.
Noderef *goup(Noderef *node, Dfsstate *state)
{
  if (state->height == 1) {
    FREESPACE(state->stack);
    state->capacity = 0;
    state->height = 0;
    return nullptr;
  }
  state->height--;
  node->toleaf = 0;
  node->address = state->stack[state->height];
  state->ascending = 1;
  return node;
}

} // namespace

Uint *firstbranchingnode(const Suffixtree *stree)
{
  return stree->brancharray < stree->nextbranchslot ? stree->brancharray : nullptr;
}

Uint *nextbranchingnode(const Suffixtree *stree, Uint *btptr)
{
  if (!inbranchtable(stree, btptr))
    return nullptr;
  Uint *next = btptr + (issmallnode(btptr) ? SMALLWORDS : LARGEWORDS);
  return next < stree->nextbranchslot ? next : nullptr;
}

Uint *firstleaf(const Suffixtree *stree)
{
  return stree->leafarray;
}

Uint *nextleaf(const Suffixtree *stree, Uint *leafptr)
{
  if (leafptr < stree->leafarray || leafptr >= stree->leafarray + stree->textlen)
    return nullptr;
  return leafptr + 1;
}

Noderef *firstnode(const Suffixtree *stree, Noderef *out)
{
  Uint *root = firstbranchingnode(stree);
  if (root == nullptr)
    return nullptr;
  out->toleaf = 0;
  out->address = root;
  return out;
}

Noderef *nextnode(const Suffixtree *stree, const Noderef *current, Noderef *out)
{
  if (current->toleaf) {
    Uint *leaf = nextleaf(stree, current->address);
    if (leaf == nullptr)
      return nullptr;
    out->toleaf = 1;
    out->address = leaf;
    return out;
  }
  Uint *branch = nextbranchingnode(stree, current->address);
  if (branch == nullptr) {
    out->toleaf = 1;
    out->address = firstleaf(stree);
  } else {
    out->toleaf = 0;
    out->address = branch;
  }
  return out;
}

Noderef *firstsucc(const Suffixtree *stree, Uint *btptr, Noderef *out)
{
  if (!inbranchtable(stree, btptr))
    return nullptr;
  firstchild(stree, btptr, out);
  return out;
}

Noderef *rightbrother(const Suffixtree *stree, Noderef *node)
{
  return tobrother(stree, node) ? node : nullptr;
}

Noderef *firstnodedfs(const Suffixtree *stree, Dfsstate *state, Noderef *node)
{
  if (node->toleaf)
    return node;
  state->ascending = 0;
  state->stack = ALLOCSPACE(nullptr, Uint *, STACKINCREMENT);
  state->capacity = STACKINCREMENT;
  state->height = 0;
  pushnode(state, node->address);
  firstchild(stree, node->address, node);
  return node;
}

Noderef *nextnodedfs(const Suffixtree *stree, Noderef *node, Dfsstate *state)
{
  // An empty state (an ended iteration, or one started at a leaf) has
  // nothing more to report.
  if (state->height == 0)
    return nullptr;
  if (!node->toleaf && !state->ascending) {
    pushnode(state, node->address);
    firstchild(stree, node->address, node);
    state->ascending = 0;
    return node;
  }
  if (tobrother(stree, node)) {
    state->ascending = 0;
    return node;
  }
  return goup(node, state);
}
