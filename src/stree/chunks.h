// References whose trees are stored in parts or in chunks: the lookup
// that a search of one reference starts with.
#pragma once
#include "stree/treekey.h"

extern "C" {
#include "utils/array.h"
}

// A tree of a stored reference as a search reads it: the one tree of a
// reference held in its row (part 0), or one of its parts.
struct Storedpart {
  int32 part;      // its number
  varlena *tree;   // its stored tree (a toast pointer or the value), or null when chunked
  Treekey key;     // identity of its chunked tree (tree null)
  int firstrecord; // its first record, 0-based, in the reference's records and spans
  int records;     // its number of records
};

// A stored reference as a search reads it.
struct Storedreference {
  ArrayType *records; // record names, text[]
  ArrayType *spans;   // record map, int_interval[]: each span in its part's text
  Storedpart *parts;  // its trees held here, by part number
  int partcount;      // their number; 0 when the reference is not held here
};

// The reference named name in the extension's schema, read under the
// statement's snapshot, in the current memory context; 42704 when none
// has that name, unless missingok (then partcount is 0). XX001 when its
// parts do not match its records. Three index probes and a scan of its
// parts.
Storedreference lookupreference(Oid schema, const text *name, bool missingok);
