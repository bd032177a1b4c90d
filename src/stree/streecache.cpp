// Fetching the tree argument of a search once: trees stored out of line
// are kept across statements in a cache, in this backend or, with the
// library preloaded, in shared memory. Each call site holds the tree it
// last used until its memory goes; scans hold it as well while they run.
#include "stree/stree.h"
#include "stree/streesharedcache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

extern "C" {
#include "access/detoast.h"
#include "access/genam.h"
#include "access/table.h"
#include "access/tableam.h"
#include "access/toast_internals.h"
#include "catalog/pg_type_d.h"
#include "funcapi.h"
#include "miscadmin.h"
#include "storage/proc.h"
#include "utils/builtins.h"
#include "utils/fmgroids.h"
#include "utils/guc.h"
#include "utils/rel.h"
#include "utils/snapmgr.h"
}

// Settings, in kilobytes.
static int treecachesizekb = 256 * 1024;    // seqmora.tree_cache_size
static int sharedcachesizekb = 1024 * 1024; // seqmora.shared_cache_size

constexpr std::size_t HUGEPAGEBYTES = std::size_t(2) << 20;

static std::size_t pagebytes()
{
  static const std::size_t bytes = std::size_t(sysconf(_SC_PAGESIZE));
  return bytes;
}

// The memory treememory takes for a copy of bytes.
static std::size_t treefootprint(std::size_t bytes)
{
  std::size_t page = bytes >= HUGEPAGEBYTES ? HUGEPAGEBYTES : pagebytes();
  return (bytes + page - 1) & ~(page - 1);
}

// A 2 MB-aligned mapping of length bytes (whole huge pages), advised for
// transparent huge pages; null when the system has none to give.
static void *hugepagememory(std::size_t length)
{
  // Map one huge page more than needed and trim to an aligned start.
  void *mapped = mmap(nullptr, length + HUGEPAGEBYTES, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    return nullptr;
  char *first = static_cast<char *>(mapped);
  char *start = reinterpret_cast<char *>(
      (reinterpret_cast<std::uintptr_t>(first) + HUGEPAGEBYTES - 1) & ~(HUGEPAGEBYTES - 1));
  if (start > first)
    munmap(first, std::size_t(start - first));
  if (start + length < first + length + HUGEPAGEBYTES)
    munmap(start + length, std::size_t(first + HUGEPAGEBYTES - start));
  madvise(start, length, MADV_HUGEPAGE);
  return start;
}

// Memory for a tree copy of bytes: from 2 MB on, whole 2 MB pages,
// 2 MB-aligned and advised for transparent huge pages; below, whole pages
// of the system. Null when the system has none to give. Released by
// freetreememory. Out of line: inlined into loadprivate's PG_TRY, its
// locals would count as clobbered by the longjmp.
[[gnu::noinline]] static void *treememory(std::size_t bytes)
{
  // A huge page is all resident once touched: below 2 MB it would hold
  // mostly nothing, and such trees are too small for fewer TLB misses to
  // pay. They get a plain mapping of whole pages.
  std::size_t length = treefootprint(bytes);
  if (length >= HUGEPAGEBYTES)
    return hugepagememory(length);
  void *mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

static void freetreememory(void *memory, std::size_t bytes)
{
  munmap(memory, treefootprint(bytes));
}

// ===================================================================
// Trees held by this backend
// ===================================================================

namespace {

// Where a held tree lives.
enum class Place {
  backend,    // this backend's cache, kept when unpinned
  shared,     // the shared cache
  privatecopy // this backend, for its holders only (nothing fitted)
};

} // namespace

// A tree this backend holds or caches. Records live in TopMemoryContext.
struct Heldtree {
  Treekey key;                  // identity of the stored value
  const varlena *tree;          // plain form
  Place place;                  // where tree lives
  int slot;                     // shared cache entry, when shared
  int pins;                     // holders in this backend (call sites, scans)
  std::int64_t hits;            // lookups that found it (backend cache)
  TimestampTz lastuse;          // time of the last lookup
  std::uint64_t tick;           // order of the last lookup, for eviction
  Childtable table;             // its child table, when tablememory is not null
  void *tablememory;            // mapping of the table's entries (table.bytes), or null
  const Childtable *childtable; // its child table (table, or the shared copy's), or null
  std::uint64_t searched;       // query bases searched in it since it was loaded
  Heldtree *next;               // another held tree
};

static Heldtree *heldtrees = nullptr;
static std::size_t backendcachebytes = 0; // memory of the backend cache's copies
static std::uint64_t lookups = 0;         // lookup clock

static std::size_t treebytes(const Heldtree *held)
{
  return std::size_t(held->key.bytes);
}

// The memory its copy and its child table take, which the backend
// cache's bound counts.
static std::size_t heldfootprint(const Heldtree *held)
{
  std::size_t table = held->tablememory != nullptr ? treefootprint(held->table.bytes) : 0;
  return treefootprint(treebytes(held)) + table;
}

static void touch(Heldtree *held)
{
  held->lastuse = GetCurrentTimestamp();
  held->tick = ++lookups;
}

static void unlink(Heldtree *held)
{
  for (Heldtree **link = &heldtrees; *link != nullptr; link = &(*link)->next)
    if (*link == held) {
      *link = held->next;
      return;
    }
}

// Frees a tree nobody holds any longer.
static void drop(Heldtree *held)
{
  unlink(held);
  if (held->place == Place::shared) {
    releasesharedtree(held->slot);
  } else {
    if (held->place == Place::backend)
      backendcachebytes -= heldfootprint(held);
    if (held->tablememory != nullptr)
      freetreememory(held->tablememory, held->table.bytes);
    freetreememory(const_cast<varlena *>(held->tree), treebytes(held));
  }
  pfree(held);
}

static std::size_t backendcachebound()
{
  return std::size_t(treecachesizekb) * 1024;
}

// Evicts least recently used unpinned trees of the backend cache until
// a copy taking bytes more would fit in its bound.
static void makeroom(std::size_t bytes)
{
  while (backendcachebytes + bytes > backendcachebound()) {
    Heldtree *oldest = nullptr;
    for (Heldtree *held = heldtrees; held != nullptr; held = held->next)
      if (held->place == Place::backend && held->pins == 0 &&
          (oldest == nullptr || held->tick < oldest->tick))
        oldest = held;
    if (oldest == nullptr)
      return;
    drop(oldest);
  }
}

static void unpin(Heldtree *held)
{
  if (--held->pins > 0)
    return;
  if (held->place == Place::backend)
    makeroom(0);
  else
    drop(held);
}

static Heldtree *newheld(const Treekey *key, const varlena *tree, Place place, int slot)
{
  Heldtree *held = static_cast<Heldtree *>(MemoryContextAllocZero(TopMemoryContext, sizeof *held));
  held->key = *key;
  held->tree = tree;
  held->place = place;
  held->slot = slot;
  held->pins = 1;
  touch(held);
  held->next = heldtrees;
  heldtrees = held;
  return held;
}

// Trees of fewer bases get no child table: the list walk on them is
// about as fast, the tables they search staying in the processor's caches.
constexpr Uint CHILDTABLEBASES = Uint(1) << 20;

// A table takes about a fifth of a microsecond per tree base to build
// and saves about a twelfth per query base searched (one thread), so a
// backend builds it once this many times the tree's bases have been
// searched in it: a one-read or one-genome session never pays for it.
constexpr std::uint64_t CHILDTABLESEARCHES = 2;

static void buildheldtable(void *arg)
{
  Heldtree *held = static_cast<Heldtree *>(arg);
  Suffixtree stree;
  initstree(&stree, held->tree);
  buildchildtablestree(&held->table, &stree, held->tablememory);
}

// Gives a tree of the backend cache its child table, which finds a child
// with one load instead of a walk of its list (about 0.55 to 0.8 times the search
// time of a genome at 2 times the tree's memory), when both fit in the
// cache's bound without evicting another tree. Out of line, as
// treememory.
[[gnu::noinline]] static void addchildtable(Heldtree *held, const Suffixtree *stree)
{
  std::size_t tablebytes = childtablebytesstree(stree);
  if (backendcachebytes + treefootprint(tablebytes) > backendcachebound())
    return;
  held->tablememory = treememory(tablebytes);
  if (held->tablememory == nullptr)
    return;
  held->table.bytes = tablebytes;
  PG_TRY();
  {
    runengine(held, buildheldtable, held);
  }
  PG_CATCH();
  {
    freetreememory(held->tablememory, tablebytes);
    held->tablememory = nullptr;
    PG_RE_THROW();
  }
  PG_END_TRY();
  held->childtable = &held->table;
  backendcachebytes += treefootprint(tablebytes);
}

// A copy of raw in memory of this backend; the record is allocated first
// so that nothing but the fetch can fail once the memory is mapped.
static Heldtree *loadprivate(const Treekey *key, varlena *raw, Place place)
{
  std::size_t bytes = std::size_t(key->bytes);
  Heldtree *held = newheld(key, nullptr, place, -1);
  unlink(held);
  varlena *tree = static_cast<varlena *>(treememory(bytes));
  if (tree == nullptr) {
    pfree(held);
    ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("out of memory"),
                    errdetail("Failed to map %zu bytes for a copy of a stored tree.", bytes)));
  }
  held->tree = tree;
  PG_TRY();
  {
    fetchtree(key, raw, tree);
  }
  PG_CATCH();
  {
    freetreememory(tree, bytes);
    pfree(held);
    PG_RE_THROW();
  }
  PG_END_TRY();
  held->next = heldtrees;
  heldtrees = held;
  if (place == Place::backend)
    backendcachebytes += heldfootprint(held);
  return held;
}

// A pinned hold on the tree key names, stored out of line in raw or,
// raw null, in chunks: from the cache, loaded into it, or, when nothing
// can make room, a private copy.
static Heldtree *holdtree(const Treekey *key, varlena *raw)
{
  if (sharedcacheactive()) {
    int slot;
    const varlena *tree = acquiresharedtree(key, raw, &slot);
    if (tree != nullptr) {
      Heldtree *held = newheld(key, tree, Place::shared, slot);
      held->childtable = sharedchildtable(slot);
      return held;
    }
    return loadprivate(key, raw, Place::privatecopy);
  }
  for (Heldtree *held = heldtrees; held != nullptr; held = held->next)
    if (held->place == Place::backend && sametree(&held->key, key)) {
      held->pins++;
      held->hits++;
      touch(held);
      return held;
    }
  std::size_t bytes = treefootprint(std::size_t(key->bytes));
  if (bytes <= backendcachebound()) {
    makeroom(bytes);
    if (backendcachebytes + bytes <= backendcachebound())
      return loadprivate(key, raw, Place::backend);
  }
  return loadprivate(key, raw, Place::privatecopy);
}

// ===================================================================
// Call sites
// ===================================================================

namespace {

// The tree a call site last used. Sites are kept in a list, not in
// fn_extra, which the multi-call protocol takes for maxmatch. An entry
// lives in, and leaves with, the memory context of its call site, which
// outlives every call and scan of the site; leaving, it drops its hold.
struct Sitecache {
  const FmgrInfo *flinfo;         // the call site
  varatt_external pointer;        // toast pointer of its tree; zeros for chunks
  LocalTransactionId transaction; // the transaction that looked it up
  Heldtree *held;                 // its tree, pinned, or null
  Sitecache *next;                // the entry of another call site
  MemoryContextCallback forget;   // unlinks this entry
};

} // namespace

static Sitecache *sitecaches = nullptr;

static void forgetsitecache(void *arg)
{
  Sitecache *entry = static_cast<Sitecache *>(arg);
  for (Sitecache **link = &sitecaches; *link != nullptr; link = &(*link)->next)
    if (*link == entry) {
      *link = entry->next;
      break;
    }
  if (entry->held != nullptr)
    unpin(entry->held);
}

static Sitecache *sitecache(FmgrInfo *flinfo)
{
  for (Sitecache *entry = sitecaches; entry != nullptr; entry = entry->next)
    if (entry->flinfo == flinfo)
      return entry;
  Sitecache *entry =
      static_cast<Sitecache *>(MemoryContextAllocZero(flinfo->fn_mcxt, sizeof(Sitecache)));
  entry->flinfo = flinfo;
  entry->next = sitecaches;
  entry->forget.func = forgetsitecache;
  entry->forget.arg = entry;
  MemoryContextRegisterResetCallback(flinfo->fn_mcxt, &entry->forget);
  sitecaches = entry;
  return entry;
}

// Whether the site's tree is the one named by raw, a tree stored out of
// line, or, raw null, by the key of a chunked tree. Within a transaction
// the site trusts an equal toast pointer to name the tree it holds.
static bool sitenames(const Sitecache *site, varlena *raw, const Treekey *chunked)
{
  if (site->held == nullptr || site->transaction != MyProc->lxid)
    return false;
  if (raw == nullptr)
    return sametree(&site->held->key, chunked);
  varatt_external pointer;
  VARATT_EXTERNAL_GET_POINTER(pointer, raw);
  return site->held->key.part == 0 && std::memcmp(&site->pointer, &pointer, sizeof pointer) == 0;
}

// The site's hold on raw, a tree stored out of line, or, raw null, on
// the chunked tree chunked names; otherwise it looks the tree up again.
static Heldtree *sitetree(FmgrInfo *flinfo, varlena *raw, const Treekey *chunked)
{
  Sitecache *site = sitecache(flinfo);
  if (sitenames(site, raw, chunked))
    return site->held;
  if (site->held != nullptr) {
    Heldtree *previous = site->held;
    site->held = nullptr;
    unpin(previous);
  }
  Treekey key = raw != nullptr ? treekey(raw) : *chunked;
  site->held = holdtree(&key, raw);
  std::memset(&site->pointer, 0, sizeof site->pointer);
  if (raw != nullptr)
    VARATT_EXTERNAL_GET_POINTER(site->pointer, raw);
  site->transaction = MyProc->lxid;
  return site->held;
}

const varlena *sitestoredtree(FmgrInfo *flinfo, varlena *raw, const Treekey *chunked)
{
  if (raw == nullptr || VARATT_IS_EXTERNAL_ONDISK(raw))
    return sitetree(flinfo, raw, chunked)->tree;
  return pg_detoast_datum(raw);
}

const Childtable *heldchildtable(const Suffixtree *stree, Uint querylen)
{
  const char *words = reinterpret_cast<const char *>(stree->leafarray);
  for (Heldtree *held = heldtrees; held != nullptr; held = held->next) {
    const char *tree = reinterpret_cast<const char *>(held->tree);
    if (words < tree || words >= tree + treebytes(held))
      continue;
    held->searched += querylen;
    if (held->childtable == nullptr && held->place == Place::backend &&
        stree->textlen >= CHILDTABLEBASES &&
        held->searched >= CHILDTABLESEARCHES * std::uint64_t(stree->textlen))
      addchildtable(held, stree);
    return held->childtable;
  }
  return nullptr;
}

const varlena *treeargument(FunctionCallInfo fcinfo)
{
  varlena *raw = reinterpret_cast<varlena *>(PG_GETARG_POINTER(0));
  return sitestoredtree(fcinfo->flinfo, raw, nullptr);
}

const varlena *pinstoredtree(FmgrInfo *flinfo, varlena *raw, const Treekey *chunked, Treepin *pin)
{
  pin->held = nullptr;
  if (raw != nullptr && !VARATT_IS_EXTERNAL_ONDISK(raw))
    return PG_DETOAST_DATUM_COPY(PointerGetDatum(raw));
  Heldtree *held = sitetree(flinfo, raw, chunked);
  held->pins++;
  pin->held = held;
  return held->tree;
}

const varlena *pintree(FunctionCallInfo fcinfo, Treepin *pin)
{
  varlena *raw = reinterpret_cast<varlena *>(PG_GETARG_POINTER(0));
  return pinstoredtree(fcinfo->flinfo, raw, nullptr, pin);
}

void releasetree(Treepin *pin)
{
  if (pin->held == nullptr)
    return;
  Heldtree *held = pin->held;
  pin->held = nullptr;
  unpin(held);
}

// ===================================================================
// Settings and stree_cache_info
// ===================================================================

void initstreecache()
{
  DefineCustomIntVariable(
      "seqmora.tree_cache_size", "Memory of each backend's cache of stored suffix trees.",
      "Trees stored out of line are kept across statements up to this size; 0 disables the "
      "cache. Used when the shared cache is not (the library not preloaded).",
      &treecachesizekb, treecachesizekb, 0, MAX_KILOBYTES, PGC_SUSET, GUC_UNIT_KB, nullptr, nullptr,
      nullptr);
  definechunksettings();
  // The server takes settings of its start only from preloaded libraries.
  if (!process_shared_preload_libraries_in_progress)
    return;
  DefineCustomIntVariable(
      "seqmora.shared_cache_size", "Shared memory for stored suffix trees.",
      "With the library in shared_preload_libraries, trees are cached once for all sessions "
      "in this much shared memory; 0 keeps them in each backend's cache.",
      &sharedcachesizekb, sharedcachesizekb, 0, MAX_KILOBYTES, PGC_POSTMASTER, GUC_UNIT_KB, nullptr,
      nullptr, nullptr);
  if (process_shared_preload_libraries_in_progress)
    requestsharedcache(sharedcachesizekb);
}

namespace {

// Where stree_cache_info puts its rows.
struct Inforows {
  ReturnSetInfo *rsinfo; // the materialised result
};

} // namespace

static void emitrow(const Cacherow *row, void *arg)
{
  ReturnSetInfo *rsinfo = static_cast<Inforows *>(arg)->rsinfo;
  Datum values[5];
  bool nulls[5] = {false, false, false, false, false};
  values[0] = CStringGetTextDatum(row->place);
  values[1] = Int64GetDatum(row->bytes);
  values[2] = Int64GetDatum(row->hits);
  values[3] = Int32GetDatum(row->pins);
  values[4] = TimestampTzGetDatum(row->lastuse);
  tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
}

// One row per tree this session's backend holds or caches and per shared
// copy of a tree of this database.
SQL_FUNCTION_INFO(stree_cache_info)
extern "C" Datum stree_cache_info(PG_FUNCTION_ARGS)
{
  InitMaterializedSRF(fcinfo, 0);
  Inforows rows{reinterpret_cast<ReturnSetInfo *>(fcinfo->resultinfo)};
  for (const Heldtree *held = heldtrees; held != nullptr; held = held->next) {
    if (held->place == Place::shared)
      continue;
    Cacherow row{held->place == Place::backend ? "backend" : "private",
                 std::int64_t(treebytes(held)), held->hits, held->pins, held->lastuse};
    emitrow(&row, &rows);
  }
  listsharedtrees(emitrow, &rows);
  return Datum(0);
}
