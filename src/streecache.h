// The tree cache's internal interface: the identity of a stored tree, the
// memory its copies live in, and the shared cache used when the library
// is preloaded. The SQL-facing side is treeargument/pintree in stree.h.
#pragma once
#include "sqlfunction.h"

#include <cstddef>
#include <cstdint>

extern "C" {
#include "storage/itemptr.h"
#include "utils/timestamp.h"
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

bool sametree(const Treekey *a, const Treekey *b);

// Copies rawsize bytes of a stored tree's plain form into tree, which
// holds that many.
void fetchtree(varlena *raw, varlena *tree, std::size_t rawsize);

// Memory for a tree copy of bytes: from 2 MB on, whole 2 MB pages,
// 2 MB-aligned and advised for transparent huge pages; below, whole pages
// of the system. Null when the system has none to give. Released by
// freetreememory.
void *treememory(std::size_t bytes);
void freetreememory(void *memory, std::size_t bytes);

// One row of stree_cache_info().
struct Cacherow {
  const char *place;   // "shared", "backend" or "private"
  std::int64_t bytes;  // size of the tree (its copy takes whole pages)
  std::int64_t hits;   // lookups that found it
  std::int32_t pins;   // holders now
  TimestampTz lastuse; // last lookup
};

// ===================================================================
// Shared cache (the library in shared_preload_libraries)
// ===================================================================

// Registers the shared cache's memory and lock at postmaster start. Call
// from _PG_init while shared libraries are being preloaded.
void requestsharedcache(int sizekb);

// Whether the shared cache serves this server.
bool sharedcacheactive();

// The shared copy of the tree key names, loaded from raw by this backend
// if no other has it, with one pin taken; null when it does not fit
// (every other copy pinned, or the tree larger than the cache). Waits
// while another backend loads it. *slot receives the entry for
// releasesharedtree.
const varlena *acquiresharedtree(const Treekey *key, varlena *raw, int *slot);

// Drops the pin that acquiresharedtree took.
void releasesharedtree(int slot);

// Calls emit for each shared copy of a tree of this database.
void listsharedtrees(void (*emit)(const Cacherow *, void *), void *arg);
