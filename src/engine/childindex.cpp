// The construction's side index from (branch node, byte) to child.
#include "childindex.h"

static_assert(INDEXSLOTS == CHILDSLOTS && NOINDEXSLOT == NOCHILDSLOT);

namespace {

// Index words for a branch table of capacity words.
std::size_t indexwords(Uint capacity)
{
  return INDEXSLOTS * (std::size_t(capacity) / SMALLWORDS + 1);
}

} // namespace

void openchildindex(Childindex *index, const Uchar *text, Uint textlen, Uint capacity)
{
  choosechildslots(index->slotof, text, textlen);
  index->words = indexwords(capacity);
  index->slots = ALLOCSPACE(nullptr, Uint, index->words);
}

void growchildindex(Childindex *index, Uint capacity)
{
  std::size_t needed = indexwords(capacity);
  if (needed <= index->words)
    return;
  index->words = needed;
  index->slots = ALLOCSPACE(index->slots, Uint, index->words);
}

void closechildindex(Childindex *index)
{
  FREESPACE(index->slots);
}
