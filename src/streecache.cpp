// Fetching the tree argument of a search: a tree stored out of line is
// fetched once per call site and transaction.
#include "stree.h"

#include <cstring>

extern "C" {
#include "access/detoast.h"
#include "storage/proc.h"
}

// The last tree that a call site read from a table.
struct Treecache {
  varatt_external pointer;        // its toast pointer
  LocalTransactionId transaction; // the transaction that read it
  varlena *tree;                  // its plain form, or null
};

// The plain form of raw, a tree stored out of line, fetched into context
// unless cache holds it already: all the calls of one query in one
// transaction that read the same tree (every read of a table searched
// with one genome) fetch it once.
static const varlena *cachedtree(Treecache *cache, varlena *raw, MemoryContext context)
{
  varatt_external pointer;
  VARATT_EXTERNAL_GET_POINTER(pointer, raw);
  if (cache->tree != nullptr && cache->transaction == MyProc->lxid &&
      std::memcmp(&cache->pointer, &pointer, sizeof pointer) == 0)
    return cache->tree;
  MemoryContext previous = MemoryContextSwitchTo(context);
  varlena *tree = pg_detoast_datum(raw);
  MemoryContextSwitchTo(previous);
  if (cache->tree != nullptr)
    pfree(cache->tree);
  *cache = Treecache{pointer, MyProc->lxid, tree};
  return tree;
}

// The tree caches of call sites. They are kept in a list, not in
// fn_extra, which the multi-call protocol takes for maxmatch. An entry
// lives in, and leaves with, the memory context of its call site, which
// outlives every call and scan of the site.
struct Sitecache {
  const FmgrInfo *flinfo;       // the call site
  Treecache cache;              // its last tree
  Sitecache *next;              // the entry of another call site
  MemoryContextCallback forget; // unlinks this entry
};

static Sitecache *sitecaches = nullptr;

static void forgetsitecache(void *entry)
{
  for (Sitecache **link = &sitecaches; *link != nullptr; link = &(*link)->next)
    if (*link == entry) {
      *link = (*link)->next;
      return;
    }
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

// The tree argument in plain form. A tree stored out of line comes from
// the call site's cache (a new scan of a site starts only after the
// previous one ended); any other is detoasted, into a copy when it must
// outlive the call (a maxmatch scan).
const varlena *treeargument(FunctionCallInfo fcinfo, bool keep)
{
  varlena *raw = reinterpret_cast<varlena *>(PG_GETARG_POINTER(0));
  if (VARATT_IS_EXTERNAL_ONDISK(raw))
    return cachedtree(&sitecache(fcinfo->flinfo)->cache, raw, fcinfo->flinfo->fn_mcxt);
  return keep ? PG_DETOAST_DATUM_COPY(PG_GETARG_DATUM(0)) : pg_detoast_datum(raw);
}
