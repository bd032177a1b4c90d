// The child table of a finished tree: from (branch node, byte) to child
// and a position of the child's string, for the match scan's descents.
#include "suffixtree.h"

namespace {

// A text position of the string of child ref of a branch node (a leaf's
// number for a leaf).
Uint childhead(const Suffixtree *stree, Uint ref)
{
  if (isleafreference(ref))
    return referencenumber(ref);
  Uint head;
  decodeclosedbranchstree(stree->brancharray + ref, &head);
  return head;
}

// Fills the entry of the branch node at btptr, of the given depth, from
// its child list; the end-marker leaf, always last, is left out.
void fillentry(const Suffixtree *stree, const Childtable *table, const Uint *btptr, Uint depth)
{
  Childentry *entry = table->entries + Uint(btptr - stree->brancharray) / SMALLWORDS;
  *entry = Childentry{};
  for (Uint ref = btptr[FIRSTSUCCWORD] & SMALLMASK; !isnilreference(ref);) {
    Uint head = childhead(stree, ref);
    if (isleafreference(ref) && depth + head == stree->textlen)
      break;
    Uint slot = table->slotof[stree->text[depth + head]];
    if (slot == NOCHILDSLOT) {
      entry->refs[0] |= CHILDOTHERBIT;
    } else {
      entry->refs[slot] |= ref;
      entry->heads[slot] = head;
    }
    ref = isleafreference(ref) ? stree->leafarray[referencenumber(ref)]
                               : stree->brancharray[ref + RIGHTBROTHERWORD];
  }
}

} // namespace

void choosechildslots(Uchar *slotof, const Uchar *text, Uint textlen)
{
  Uint counts[256] = {};
  for (Uint start = 0; start < textlen; start += INTERRUPTWORK) {
    Uint end = textlen - start > INTERRUPTWORK ? start + INTERRUPTWORK : textlen;
    for (Uint i = start; i < end; i++)
      counts[text[i]]++;
    countworkstree(end - start);
  }
  bool chosen[256] = {};
  for (Uint k = 0; k < CHILDSLOTS; k++) {
    Uint best = 0;
    for (Uint c = 1; c < 256; c++)
      if (!chosen[c] && (chosen[best] || counts[c] > counts[best]))
        best = c;
    chosen[best] = counts[best] > 0;
  }
  Uint next = 0;
  for (Uint c = 0; c < 256; c++)
    slotof[c] = static_cast<Uchar>(chosen[c] ? next++ : NOCHILDSLOT);
}

std::size_t childtablebytesstree(const Suffixtree *stree)
{
  // One entry more than the nodes can use, for the alignment.
  return (std::size_t(stree->branchwordsused) / SMALLWORDS + 2) * sizeof(Childentry);
}

void buildchildtablestree(Childtable *table, const Suffixtree *stree, void *space)
{
  choosechildslots(table->slotof, stree->text, stree->textlen);
  table->bytes = childtablebytesstree(stree);
  table->block = space == nullptr
                     ? ALLOCSPACE(nullptr, Childentry, table->bytes / sizeof(Childentry))
                     : nullptr;
  std::uintptr_t first = reinterpret_cast<std::uintptr_t>(space == nullptr ? table->block : space);
  first = (first + alignof(Childentry) - 1) & ~std::uintptr_t(alignof(Childentry) - 1);
  table->entries = reinterpret_cast<Childentry *>(first);
  // The root's list holds every child, those of rootsuccs among them.
  fillentry(stree, table, stree->brancharray, 0);
  // Storage order, as overallstree: a chain's small nodes, by falling
  // distance, before the large node that ends it.
  const Uint *btptr = stree->brancharray + LARGEWORDS;
  const Uint *end = stree->brancharray + stree->branchwordsused;
  while (btptr < end) {
    countworkstree(1);
    if (!issmallnode(btptr)) {
      fillentry(stree, table, btptr, btptr[DEPTHWORD]);
      btptr += LARGEWORDS;
      continue;
    }
    Uint head;
    fillentry(stree, table, btptr, decodeclosedbranchstree(btptr, &head));
    btptr += SMALLWORDS;
  }
}

void freechildtablestree(Childtable *table)
{
  if (table->block != nullptr)
    FREESPACE(table->block);
  table->entries = nullptr;
  table->bytes = 0;
}
