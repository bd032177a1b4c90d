// Match lengths of the leaves below a matched window, from marks on the
// branch nodes of the depth-first enumeration.
#include "suffixtree.h"

// Keeps a stack of marks for the branch nodes above the current point, so that a leaf's match
// length can be read from the top mark alone. A node off the matched path inherits the length of
// the mark below it in the stack. The stack height indexes path, so on a push the stack must hold
// exactly the branch nodes above node.
void pushnodemarkstree(Nodemarkarray *marks, const Patharray *path, const Treelocation *matchend,
                       const Uint *node, Uint minlength)
{
  Uint k = marks->count;
  if (k >= marks->capacity) {
    marks->capacity += MARKINCREMENT;
    marks->entries = ALLOCSPACE(marks->entries, Nodemark, marks->capacity);
  }
  Nodemark mark{k == 0 ? minlength : marks->entries[k - 1].matchlength, 0};
  if (k == 0 || marks->entries[k - 1].onpath) {
    if (k < path->count) {
      if (path->entries[k].node == node)
        mark = Nodemark{path->entries[k].depth, 1};
    } else if (k == path->count && matchend->lowernode.address == node) {
      // With stringlength 12, an edgerest of 0 gives {12, 1} and any other gives {12, 0}; nodes
      // further down inherit 12 either way.
      mark = Nodemark{matchend->stringlength, Uchar(matchend->edgerest == 0)};
    }
  }
  marks->entries[k] = mark;
  marks->count = k + 1;
}

Uint leafmatchlengthstree(const Nodemarkarray *marks, const Treelocation *matchend,
                          const Uint *leafaddress)
{
  if (marks->count == 0)
    return matchend->stringlength;
  const Nodemark *top = marks->entries + marks->count - 1;
  // The match may end on this leaf's own edge, past the depth in the top mark.
  if (top->onpath && matchend->lowernode.address == leafaddress)
    return matchend->stringlength;
  return top->matchlength;
}
