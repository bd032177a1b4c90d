// The identity of a stored tree and its fetch: what the backend cache
// (streecache.cpp) and the shared cache (streesharedcache.cpp) share.
#pragma once
#include "frame/sqlfunction.h"

#include <cstddef>

extern "C" {
#include "storage/itemptr.h"
}

// A stored tree's identity. A tree stored in one value is named by
// database and toast pointer; a toast value identifier may be reused
// after its value is deleted, so the first chunk's tuple id and raw xmin
// (which no later value can share, since they belong to the inserting
// transaction) and the size confirm it. A tree stored in chunks of a
// reference's part (seqmora_reference_chunk) is named by the part's
// identifier, which is never reused, and confirmed the same way by its
// chunk 0 row.
struct Treekey {
  Oid database;            // toast identifiers are per database
  Oid toastrelid;          // toast relation of the value, or the chunk table
  Oid valueid;             // toast value identifier; 0 for chunks
  ItemPointerData chunk;   // tuple id of chunk 0
  TransactionId chunkxmin; // raw xmin of chunk 0
  int32 rawsize;           // plain size, header included; 0 for chunks
  int32 extinfo;           // stored size and compression method; 0 for chunks
  int64 part;              // identifier of a chunked part, or 0
  uint64 bytes;            // size of the tree's copy, header included
};

// Whether a and b name the same stored tree.
bool sametree(const Treekey *a, const Treekey *b);

// The identity of raw, a tree stored out of line. One index probe of
// its toast relation.
Treekey treekey(varlena *raw);

// Copies the key->bytes bytes of a stored tree's plain form into tree:
// from raw, a tree stored out of line, or, when raw is null, from the
// chunks of part key->part (fetchchunks).
void fetchtree(const Treekey *key, varlena *raw, varlena *tree);

// Copies the bytes of raw, a value stored out of line (compressed or
// not), after the header of dest, which holds rawsize bytes with it;
// dest's header is left as it is.
void fetchvalue(varlena *raw, varlena *dest, std::size_t rawsize);

// Copies the chunks of the chunked tree key names into tree after its
// header (key->bytes, header included), read from the chunk table
// key->toastrelid under the statement's snapshot; the header holds the
// size when it fits. Fails with XX001 when the chunks do not add up.
void fetchchunks(const Treekey *key, varlena *tree);
