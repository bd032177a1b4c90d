// The shared tree cache, used when the library is preloaded, as the
// backend cache (streecache.cpp) sees it. The SQL-facing side is
// treeargument/pintree in stree.h.
#pragma once
#include "stree/treekey.h"

#include <cstddef>
#include <cstdint>

extern "C" {
#include "utils/timestamp.h"
}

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

// The child table of the tree of entry k, pinned by this backend, or
// null when it has none.
const Childtable *sharedchildtable(int slot);

// Drops the pin that acquiresharedtree took.
void releasesharedtree(int slot);

// Calls emit for each shared copy of a tree of this database.
void listsharedtrees(void (*emit)(const Cacherow *, void *), void *arg);
