// The construction's side index from (branch node, byte) to child.
#include "childindex.h"

namespace {

// Index words for a branch table of capacity words.
std::size_t indexwords(Uint capacity)
{
  return INDEXSLOTS * (std::size_t(capacity) / SMALLWORDS + 1);
}

// Gives the INDEXSLOTS most frequent bytes of the text a slot each, in
// byte order. O(textlen).
void chooseslots(Childindex *index, const Uchar *text, Uint textlen)
{
  Uint counts[256] = {};
  for (Uint start = 0; start < textlen; start += INTERRUPTWORK) {
    Uint end = textlen - start > INTERRUPTWORK ? start + INTERRUPTWORK : textlen;
    for (Uint i = start; i < end; i++)
      counts[text[i]]++;
    countworkstree(end - start);
  }
  bool chosen[256] = {};
  for (Uint k = 0; k < INDEXSLOTS; k++) {
    Uint best = 0;
    for (Uint c = 1; c < 256; c++)
      if (!chosen[c] && (chosen[best] || counts[c] > counts[best]))
        best = c;
    chosen[best] = counts[best] > 0;
  }
  Uint next = 0;
  for (Uint c = 0; c < 256; c++)
    index->slotof[c] = static_cast<Uchar>(chosen[c] ? next++ : NOINDEXSLOT);
}

} // namespace

void openchildindex(Childindex *index, const Uchar *text, Uint textlen, Uint capacity)
{
  chooseslots(index, text, textlen);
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
