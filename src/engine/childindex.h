// A side index of a growing suffix tree, for its construction only: from
// (branch node, byte) to child for the four bytes most frequent in the
// text, so that finding a child costs one access instead of a walk of
// the node's list. The construction keeps it beside the child lists it
// writes; a node with a child starting with another byte is flagged and
// found by the list walk.
#pragma once

#include "suffixtree.h"

constexpr Uint INDEXSLOTS = 4;             // indexed bytes per branch node
constexpr Uint NOINDEXSLOT = INDEXSLOTS;   // slot of a byte that has none
constexpr Uint INDEXOTHERBIT = 0x80000000; // in slot 0: a child starts with such a byte

// The entry of the node at branch index u is slots + INDEXSLOTS * (u /
// SMALLWORDS): nodes lie at least SMALLWORDS words apart, so entries
// never collide. A slot holds the child reference, 0 (the root, never a
// child) if none. The end-marker leaf has no slot; it is always a node's
// last child.
struct Childindex {
  Uint *slots;       // space-manager block, INDEXSLOTS words per entry
  std::size_t words; // words of slots
  Uchar slotof[256]; // slot of each byte, NOINDEXSLOT if it has none
};

// Gives the INDEXSLOTS most frequent bytes of text a slot each, in byte
// order, so that slot order is list order, and allocates the entries of
// a branch table of capacity words. O(textlen).
void openchildindex(Childindex *index, const Uchar *text, Uint textlen, Uint capacity);

// Makes room for the entries of a branch table of capacity words; new
// entries are undefined until clearchildentry. O(index size) when it
// moves.
void growchildindex(Childindex *index, Uint capacity);

// Releases the entries. O(slots of the space manager).
void closechildindex(Childindex *index);

// The entry of the branch node at branch index u. O(1).
inline Uint *childentry(const Childindex *index, Uint u)
{
  return index->slots + INDEXSLOTS * (u / SMALLWORDS);
}

// Empties the entry of a new branch node. O(1).
inline void clearchildentry(Uint *entry)
{
  for (Uint k = 0; k < INDEXSLOTS; k++)
    entry[k] = 0;
}

// Records ref as the child starting with byte b in entry. O(1).
inline void putchildentry(const Childindex *index, Uint *entry, Uint b, Uint ref)
{
  Uint s = index->slotof[b];
  if (s == NOINDEXSLOT)
    entry[0] |= INDEXOTHERBIT;
  else
    entry[s] = (entry[s] & INDEXOTHERBIT) | ref;
}

// Whether entry answers for byte b: then *child is the child starting
// with b (nil if none) and *left the child before b's place in the list
// (NOREFERENCE if none). It does not when b has no slot or a child
// starts with a byte that has none. O(1).
inline bool getchildentry(const Childindex *index, const Uint *entry, Uint b, Uint *child,
                          Uint *left)
{
  Uint s = index->slotof[b];
  if (s == NOINDEXSLOT || (entry[0] & INDEXOTHERBIT) != 0)
    return false;
  *left = NOREFERENCE;
  for (Uint k = s; k-- > 0;) {
    if (entry[k] != 0) {
      *left = entry[k];
      break;
    }
  }
  *child = entry[s] != 0 ? entry[s] : NILBIT;
  return true;
}

// Whether entry knows the last child of its node, which has no
// end-marker child: then it is in *child. O(1).
inline bool getlastchildentry(const Uint *entry, Uint *child)
{
  if ((entry[0] & INDEXOTHERBIT) != 0)
    return false;
  for (Uint k = INDEXSLOTS; k-- > 0;) {
    if (entry[k] != 0) {
      *child = entry[k];
      return true;
    }
  }
  return false;
}
