// References whose trees are stored in chunks: the lookup that a search
// of one reference starts with.
#pragma once
#include "stree/treekey.h"

extern "C" {
#include "utils/array.h"
}

// A stored reference as a search reads it.
struct Storedreference {
  varlena *tree;      // its stored tree (a toast pointer or the value), or null when chunked
  Treekey key;        // identity of its chunked tree (tree null)
  ArrayType *records; // record names, text[]
  ArrayType *spans;   // record map, int_interval[]
};

// The reference named name in the extension's schema, read under the statement's snapshot, in the
// current memory context; 42704 when none has that name. Two index
// probes.
Storedreference lookupreference(Oid schema, const text *name);
