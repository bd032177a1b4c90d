// The shared tree cache: with the library in shared_preload_libraries,
// one copy of each stored tree in the main shared memory segment, which
// every backend maps at the same address and which huge_pages = on backs
// with 2 MB pages. The region is cut into units; a tree takes a run of
// them. One lock guards the table; a backend that loads a tree marks its
// entry loading, fetches without the lock, and wakes the waiters.
#include "stree/stree.h"
#include "stree/streesharedcache.h"

#include <cstring>

extern "C" {
#include "miscadmin.h"
#include "pgstat.h"
#include "storage/condition_variable.h"
#include "storage/ipc.h"
#include "storage/lwlock.h"
#include "storage/shmem.h"
#include "utils/memutils.h"
}

constexpr std::size_t UNITBYTES = std::size_t(64) << 10; // allocation unit
constexpr std::size_t HUGEPAGEBYTES = std::size_t(2) << 20;
constexpr int SHAREDTREES = 1024; // entries of the table
constexpr const char *CACHENAME = "seqmora tree cache";

enum Slotstate : int { SLOTFREE, SLOTLOADING, SLOTREADY };

namespace {

// One entry of the shared table.
struct Sharedslot {
  Treekey key;              // the tree
  Slotstate state;          // free, being loaded, ready
  std::uint32_t first;      // first unit of its copy
  std::uint32_t units;      // units of its copy
  std::int32_t pins;        // holders in all backends
  std::int64_t hits;        // lookups that found it
  TimestampTz lastuse;      // time of the last lookup
  std::uint64_t tick;       // order of the last lookup, for eviction
  std::uint32_t tablefirst; // first unit of its child table
  std::uint32_t tableunits; // units of its child table, 0 when it has none
  Childtable table;         // the table, its entries in those units
};

// The fixed part of the shared cache, followed by the unit bitmap; the
// copies start at the next 2 MB boundary.
struct Sharedcache {
  LWLock *lock;                              // guards everything below
  ConditionVariable loaded;                  // a load ended
  std::uint32_t units;                       // units of the region
  std::uint64_t clock;                       // lookup clock
  Sharedslot slots[SHAREDTREES];             // the table
  std::uint64_t used[FLEXIBLE_ARRAY_MEMBER]; // bit per unit: taken
};

} // namespace

static int requestedkb = 0;
static Sharedcache *cache = nullptr;
static char *region = nullptr;
static shmem_request_hook_type previousrequest = nullptr;
static shmem_startup_hook_type previousstartup = nullptr;

// This backend's pins per entry and the entry it loads, released at exit.
static std::int32_t *mypins = nullptr;
static int myload = -1;

static std::uint32_t unitcount()
{
  return std::uint32_t(std::size_t(requestedkb) * 1024 / UNITBYTES);
}

static std::size_t headerbytes()
{
  return offsetof(Sharedcache, used) + sizeof(std::uint64_t) * ((unitcount() + 63) / 64);
}

static std::size_t segmentbytes()
{
  return headerbytes() + HUGEPAGEBYTES + std::size_t(unitcount()) * UNITBYTES;
}

static void requestshmem()
{
  if (previousrequest != nullptr)
    previousrequest();
  RequestAddinShmemSpace(segmentbytes());
  RequestNamedLWLockTranche(CACHENAME, 1);
}

static void startshmem()
{
  if (previousstartup != nullptr)
    previousstartup();
  LWLockAcquire(AddinShmemInitLock, LW_EXCLUSIVE);
  bool found;
  cache = static_cast<Sharedcache *>(ShmemInitStruct(CACHENAME, segmentbytes(), &found));
  if (!found) {
    std::memset(static_cast<void *>(cache), 0, headerbytes());
    cache->lock = &GetNamedLWLockTranche(CACHENAME)->lock;
    ConditionVariableInit(&cache->loaded);
    cache->units = unitcount();
  }
  LWLockRelease(AddinShmemInitLock);
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(cache) + headerbytes();
  region = reinterpret_cast<char *>((start + HUGEPAGEBYTES - 1) & ~(HUGEPAGEBYTES - 1));
}

void requestsharedcache(int sizekb)
{
  requestedkb = sizekb;
  if (unitcount() == 0)
    return;
  previousrequest = shmem_request_hook;
  shmem_request_hook = requestshmem;
  previousstartup = shmem_startup_hook;
  shmem_startup_hook = startshmem;
}

bool sharedcacheactive()
{
  return cache != nullptr;
}

// ===================================================================
// Units (the lock held)
// ===================================================================

static bool unittaken(std::uint32_t unit)
{
  return (cache->used[unit / 64] >> (unit % 64)) & 1;
}

static void markunits(std::uint32_t first, std::uint32_t count, bool taken)
{
  for (std::uint32_t unit = first; unit < first + count; unit++)
    if (taken)
      cache->used[unit / 64] |= std::uint64_t(1) << (unit % 64);
    else
      cache->used[unit / 64] &= ~(std::uint64_t(1) << (unit % 64));
}

// First unit of a free run of count units, or -1. O(units).
static std::int64_t findrun(std::uint32_t count)
{
  std::uint32_t run = 0;
  for (std::uint32_t unit = 0; unit < cache->units; unit++) {
    run = unittaken(unit) ? 0 : run + 1;
    if (run == count)
      return std::int64_t(unit) + 1 - count;
  }
  return -1;
}

static void freeslot(Sharedslot *slot)
{
  if (slot->state != SLOTFREE) {
    markunits(slot->first, slot->units, false);
    markunits(slot->tablefirst, slot->tableunits, false);
  }
  slot->tableunits = 0;
  slot->state = SLOTFREE;
}

// Evicts the least recently used unpinned copy; false when every copy
// is pinned or loading.
static bool evictoldest()
{
  Sharedslot *oldest = nullptr;
  for (Sharedslot &slot : cache->slots)
    if (slot.state == SLOTREADY && slot.pins == 0 &&
        (oldest == nullptr || slot.tick < oldest->tick))
      oldest = &slot;
  if (oldest == nullptr)
    return false;
  freeslot(oldest);
  return true;
}

// A free entry with a run of units for a tree of bytes, evicting as
// needed; -1 when nothing unpinned is left to evict.
static int reserveslot(std::uint64_t bytes)
{
  std::uint64_t units = (bytes + UNITBYTES - 1) / UNITBYTES;
  if (units > cache->units)
    return -1;
  for (;;) {
    int free = -1;
    for (int k = 0; k < SHAREDTREES && free < 0; k++)
      if (cache->slots[k].state == SLOTFREE)
        free = k;
    std::int64_t first = free < 0 ? -1 : findrun(std::uint32_t(units));
    if (first >= 0) {
      Sharedslot *slot = &cache->slots[free];
      slot->first = std::uint32_t(first);
      slot->units = std::uint32_t(units);
      slot->tableunits = 0;
      markunits(slot->first, slot->units, true);
      return free;
    }
    if (!evictoldest())
      return -1;
  }
}

// The entry of key, or -1. The entry this backend used last is tried
// first: statements that search one tree hold the lock only briefly.
static int lastslot = 0;

static int findslot(const Treekey *key)
{
  const Sharedslot *slots = cache->slots;
  if (slots[lastslot].state != SLOTFREE && sametree(&slots[lastslot].key, key))
    return lastslot;
  for (int k = 0; k < SHAREDTREES; k++)
    if (slots[k].state != SLOTFREE && sametree(&slots[k].key, key))
      return lastslot = k;
  return -1;
}

static varlena *slottree(const Sharedslot *slot)
{
  return reinterpret_cast<varlena *>(region + std::size_t(slot->first) * UNITBYTES);
}

static void pinslot(Sharedslot *slot)
{
  slot->pins++;
  slot->lastuse = GetCurrentTimestamp();
  slot->tick = ++cache->clock;
}

// ===================================================================
// Holding shared copies
// ===================================================================

// Gives back what this backend still holds: its pins and a load it had
// begun (a FATAL error, such as a terminated backend, skips PG_CATCH).
void releasesharedpins()
{
  if (mypins == nullptr)
    return;
  LWLockAcquire(cache->lock, LW_EXCLUSIVE);
  for (int k = 0; k < SHAREDTREES; k++) {
    cache->slots[k].pins -= mypins[k];
    mypins[k] = 0;
  }
  if (myload >= 0)
    freeslot(&cache->slots[myload]);
  LWLockRelease(cache->lock);
  if (myload >= 0)
    ConditionVariableBroadcast(&cache->loaded);
  myload = -1;
}

static void trackpins()
{
  if (mypins != nullptr)
    return;
  mypins = static_cast<std::int32_t *>(
      MemoryContextAllocZero(TopMemoryContext, sizeof(std::int32_t) * SHAREDTREES));
  watchbackendexit();
}

// Ends a failed load: frees its entry and wakes the waiters, one of
// which loads the tree again.
static void abandonload(int k)
{
  LWLockAcquire(cache->lock, LW_EXCLUSIVE);
  cache->slots[k].pins--;
  mypins[k]--;
  freeslot(&cache->slots[k]);
  myload = -1;
  LWLockRelease(cache->lock);
  ConditionVariableBroadcast(&cache->loaded);
}

// Trees of fewer bases get no child table (as in the backend cache).
constexpr Uint CHILDTABLEBASES = Uint(1) << 20;

static void buildslottable(void *arg)
{
  Sharedslot *slot = static_cast<Sharedslot *>(arg);
  Suffixtree stree;
  initstree(&stree, slottree(slot));
  buildchildtablestree(&slot->table, &stree, region + std::size_t(slot->tablefirst) * UNITBYTES);
}

// Gives the tree just fetched into entry k its child table, in units
// still free (no other copy is evicted for it), when it is large
// enough. Read-only once the entry is ready.
static void addslottable(Sharedslot *slot)
{
  Suffixtree stree;
  initstree(&stree, slottree(slot));
  if (stree.textlen < CHILDTABLEBASES)
    return;
  std::uint64_t units = (childtablebytesstree(&stree) + UNITBYTES - 1) / UNITBYTES;
  LWLockAcquire(cache->lock, LW_EXCLUSIVE);
  std::int64_t first = units <= cache->units ? findrun(std::uint32_t(units)) : -1;
  if (first >= 0) {
    slot->tablefirst = std::uint32_t(first);
    slot->tableunits = std::uint32_t(units);
    markunits(slot->tablefirst, slot->tableunits, true);
  }
  LWLockRelease(cache->lock);
  if (first >= 0)
    runengine(slot, buildslottable, slot);
}

// Fetches raw into entry k, which this backend reserved, and adds its
// child table.
static void loadslot(int k, varlena *raw)
{
  PG_TRY();
  {
    fetchtree(&cache->slots[k].key, raw, slottree(&cache->slots[k]));
    addslottable(&cache->slots[k]);
  }
  PG_CATCH();
  {
    abandonload(k);
    PG_RE_THROW();
  }
  PG_END_TRY();
}

const varlena *acquiresharedtree(const Treekey *key, varlena *raw, int *slotnumber)
{
  trackpins();
  int k;
  for (;;) {
    LWLockAcquire(cache->lock, LW_EXCLUSIVE);
    k = findslot(key);
    if (k >= 0 && cache->slots[k].state == SLOTREADY) {
      Sharedslot *slot = &cache->slots[k];
      pinslot(slot);
      slot->hits++;
      mypins[k]++;
      LWLockRelease(cache->lock);
      ConditionVariableCancelSleep();
      *slotnumber = k;
      return slottree(slot);
    }
    if (k < 0)
      break;
    // Another backend loads it: wait for the end of a load and look again.
    LWLockRelease(cache->lock);
    ConditionVariableSleep(&cache->loaded, PG_WAIT_EXTENSION);
  }
  k = reserveslot(key->bytes);
  if (k < 0) {
    LWLockRelease(cache->lock);
    ConditionVariableCancelSleep();
    return nullptr;
  }
  Sharedslot *slot = &cache->slots[k];
  slot->key = *key;
  slot->state = SLOTLOADING;
  slot->pins = 0;
  slot->hits = 0;
  pinslot(slot);
  mypins[k]++;
  myload = k;
  lastslot = k;
  LWLockRelease(cache->lock);
  ConditionVariableCancelSleep();
  loadslot(k, raw);
  LWLockAcquire(cache->lock, LW_EXCLUSIVE);
  slot->state = SLOTREADY;
  myload = -1;
  LWLockRelease(cache->lock);
  ConditionVariableBroadcast(&cache->loaded);
  *slotnumber = k;
  return slottree(slot);
}

const Childtable *sharedchildtable(int k)
{
  const Sharedslot *slot = &cache->slots[k];
  return slot->tableunits > 0 ? &slot->table : nullptr;
}

void releasesharedtree(int k)
{
  // Holders that go after the exit callback (an open cursor's scan, say)
  // find their pin given back already.
  if (mypins[k] == 0)
    return;
  LWLockAcquire(cache->lock, LW_EXCLUSIVE);
  cache->slots[k].pins--;
  mypins[k]--;
  LWLockRelease(cache->lock);
}

void listsharedtrees(void (*emit)(const Cacherow *, void *), void *arg)
{
  if (cache == nullptr)
    return;
  // Rows are copied under the lock and emitted after it, since emitting
  // allocates and may fail.
  Cacherow *rows = static_cast<Cacherow *>(palloc(sizeof(Cacherow) * SHAREDTREES));
  int count = 0;
  LWLockAcquire(cache->lock, LW_SHARED);
  for (const Sharedslot &slot : cache->slots)
    if (slot.state == SLOTREADY && slot.key.database == MyDatabaseId)
      rows[count++] =
          Cacherow{"shared", std::int64_t(slot.key.bytes), slot.hits, slot.pins, slot.lastuse};
  LWLockRelease(cache->lock);
  for (int k = 0; k < count; k++)
    emit(&rows[k], arg);
  pfree(rows);
}
