// The identity of a stored tree and its fetch: what the backend cache
// (streecache.cpp) and the shared cache (streesharedcache.cpp) share.
#pragma once
#include "frame/sqlfunction.h"

#include <cstddef>

extern "C" {
#include "storage/itemptr.h"
}

// A stored tree's identity. Database and toast pointer name it; a toast
// value identifier may be reused after its value is deleted, so the first
// chunk's tuple id and raw xmin (which no later value can share, since
// they belong to the inserting transaction) and the size confirm it.
struct Treekey {
  Oid database;            // toast identifiers are per database
  Oid toastrelid;          // toast relation of the value
  Oid valueid;             // toast value identifier
  ItemPointerData chunk;   // tuple id of chunk 0
  TransactionId chunkxmin; // raw xmin of chunk 0
  int32 rawsize;           // plain size, header included
  int32 extinfo;           // stored size and compression method
};

// Whether a and b name the same stored value.
bool sametree(const Treekey *a, const Treekey *b);

// The identity of raw, a tree stored out of line. One index probe of
// its toast relation.
Treekey treekey(varlena *raw);

// Copies rawsize bytes of a stored tree's plain form into tree, which
// holds that many.
void fetchtree(varlena *raw, varlena *tree, std::size_t rawsize);
