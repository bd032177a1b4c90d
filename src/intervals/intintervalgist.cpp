// GiST support of int_interval: consistency, union, penalty, split,
// distance for nearest-neighbour search and the sort order of the sorted
// index build.
#include "intervals/gistorder.h"

extern "C" {
#include "access/gist.h"
#include "access/stratnum.h"
#include "utils/sortsupport.h"
}

namespace {

// Strategies whose query is an integer position, passed by value: @> and
// <-> with an integer on the right. The server passes no subtype to the
// support functions, so the strategy alone tells the query's type.
constexpr StrategyNumber CONTAINS_POSITION_STRATEGY = RTContainsElemStrategyNumber;
constexpr StrategyNumber POSITION_DISTANCE_STRATEGY = 31;

// The query argument as an interval; a position x becomes (x, x).
Iint queryargument(FunctionCallInfo fcinfo, StrategyNumber strategy)
{
  if (strategy == CONTAINS_POSITION_STRATEGY || strategy == POSITION_DISTANCE_STRATEGY) {
    int32 x = PG_GETARG_INT32(1);
    return Iint{x, x};
  }
  return *iintarg(fcinfo, 1);
}

bool leafconsistent(const Iint *key, const Iint *query, StrategyNumber strategy)
{
  switch (strategy) {
  case RTOverlapStrategyNumber:
    return overlaps(key, query);
  case RTSameStrategyNumber:
    return same(key, query);
  case RTContainsStrategyNumber:
  case RTOldContainsStrategyNumber:
  case CONTAINS_POSITION_STRATEGY:
    return contains(key, query);
  case RTContainedByStrategyNumber:
  case RTOldContainedByStrategyNumber:
    return contains(query, key);
  default:
    return false;
  }
}

bool innerconsistent(const Iint *key, const Iint *query, StrategyNumber strategy)
{
  switch (strategy) {
  case RTOverlapStrategyNumber:
  case RTContainedByStrategyNumber:
  case RTOldContainedByStrategyNumber:
    return overlaps(key, query);
  case RTSameStrategyNumber:
  case RTContainsStrategyNumber:
  case RTOldContainsStrategyNumber:
  case CONTAINS_POSITION_STRATEGY:
    return contains(key, query);
  default:
    return false;
  }
}

// Seeds of a split: the pair among entries 1..n-2 whose covering key
// wastes most; entries 1 and 2 when no pair wastes anything.
void pickseeds(const Iint *keys, int n, int *left, int *right)
{
  int64 best = 0;
  *left = 1;
  *right = 2;
  int m = n - 2;
  for (int i = 1; i < m; i++) {
    for (int j = i + 1; j <= m; j++) {
      int64 waste = extent(iintunion(&keys[i], &keys[j]));
      int64 lo = std::max(keys[i].low, keys[j].low);
      int64 hi = std::min(keys[i].high, keys[j].high);
      if (lo < hi)
        waste -= hi - lo;
      if (waste > best) {
        best = waste;
        *left = i;
        *right = j;
      }
    }
  }
}

// Z-order curve: the bits of the two bounds interleaved, larger bound first.
uint64 byzorder(uint32 lo, uint32 hi)
{
  auto spread = [](uint64 v) {
    v = (v | (v << 16)) & UINT64CONST(0x0000FFFF0000FFFF);
    v = (v | (v << 8)) & UINT64CONST(0x00FF00FF00FF00FF);
    v = (v | (v << 4)) & UINT64CONST(0x0F0F0F0F0F0F0F0F);
    v = (v | (v << 2)) & UINT64CONST(0x3333333333333333);
    return (v | (v << 1)) & UINT64CONST(0x5555555555555555);
  };
  return (spread(hi) << 1) | spread(lo);
}

// The order of the sorted build, chosen by the intervals benchmark: on
// genome-like data it matches ordering by the low bound, and where lengths
// spread over many orders of magnitude it visits far fewer pages.
constexpr Sortkey BUILD_ORDER = byzorder;

// Whether keys 1..n-1 come in the order of the sorted build, as it hands
// over the entries of several pages to spread them.
bool inbuildorder(const Iint *keys, int n)
{
  for (int i = 2; i < n; i++)
    if (sortkey<BUILD_ORDER>(&keys[i]) < sortkey<BUILD_ORDER>(&keys[i - 1]))
      return false;
  return true;
}

// Guttman's quadratic split: two seeds far apart, then each other entry
// to the side whose key grows less (ties to the right).
void splitbyseeds(const Iint *keys, int n, GIST_SPLITVEC *v)
{
  int seed_left, seed_right;
  pickseeds(keys, n, &seed_left, &seed_right);
  startsplit(n, v);
  Iint *left = newiint(keys[seed_left].low, keys[seed_left].high);
  Iint *right = newiint(keys[seed_right].low, keys[seed_right].high);
  for (int i = 1; i < n; i++) {
    Iint cl = iintunion(&keys[i], left), cr = iintunion(&keys[i], right);
    bool to_left = i == seed_left ||
                   (i != seed_right && extent(cl) - extent(*left) < extent(cr) - extent(*right));
    if (to_left) {
      *left = cl;
      v->spl_left[v->spl_nleft++] = static_cast<OffsetNumber>(i);
    } else {
      *right = cr;
      v->spl_right[v->spl_nright++] = static_cast<OffsetNumber>(i);
    }
  }
  finishsplit(v, left, right);
}

} // namespace

// Whether the entry's key may satisfy the query under the strategy. Leaf
// tests are exact, so matches need no recheck.
SQL_FUNCTION_INFO(g_iint_consistent)
extern "C" Datum g_iint_consistent(PG_FUNCTION_ARGS)
{
  const GISTENTRY *entry = reinterpret_cast<const GISTENTRY *>(PG_GETARG_POINTER(0));
  StrategyNumber strategy = static_cast<StrategyNumber>(PG_GETARG_UINT16(2));
  bool *recheck = reinterpret_cast<bool *>(PG_GETARG_POINTER(4));
  Iint query = queryargument(fcinfo, strategy);
  const Iint *key = DatumGetIint(entry->key);
  if (GIST_LEAF(entry)) {
    *recheck = false;
    PG_RETURN_BOOL(leafconsistent(key, &query, strategy));
  }
  PG_RETURN_BOOL(innerconsistent(key, &query, strategy));
}

// Covering key of all entries of the vector.
SQL_FUNCTION_INFO(g_iint_union)
extern "C" Datum g_iint_union(PG_FUNCTION_ARGS)
{
  const GistEntryVector *entryvec = reinterpret_cast<const GistEntryVector *>(PG_GETARG_POINTER(0));
  const Iint *first = DatumGetIint(entryvec->vector[0].key);
  Iint *result = newiint(first->low, first->high);
  for (int i = 1; i < entryvec->n; i++)
    *result = iintunion(DatumGetIint(entryvec->vector[i].key), result);
  PG_RETURN_POINTER(result);
}

// Keys are stored as they are.
SQL_FUNCTION_INFO(g_iint_compress)
extern "C" Datum g_iint_compress(PG_FUNCTION_ARGS)
{
  PG_RETURN_POINTER(PG_GETARG_POINTER(0));
}

// Keys are stored as they are.
SQL_FUNCTION_INFO(g_iint_decompress)
extern "C" Datum g_iint_decompress(PG_FUNCTION_ARGS)
{
  PG_RETURN_POINTER(PG_GETARG_POINTER(0));
}

// Growth of the existing key's extent when the new key joins it.
SQL_FUNCTION_INFO(g_iint_penalty)
extern "C" Datum g_iint_penalty(PG_FUNCTION_ARGS)
{
  const GISTENTRY *existing = reinterpret_cast<const GISTENTRY *>(PG_GETARG_POINTER(0));
  const GISTENTRY *added = reinterpret_cast<const GISTENTRY *>(PG_GETARG_POINTER(1));
  float *penalty = reinterpret_cast<float *>(PG_GETARG_POINTER(2));
  const Iint *e = DatumGetIint(existing->key);
  *penalty =
      static_cast<float>(extent(iintunion(e, DatumGetIint(added->key))) - extent(iintunion(e, e)));
  PG_RETURN_POINTER(penalty);
}

// Splits entries 1..n-1 of the vector by their covering keys; the server
// splits again any side that does not fit on one page. Entries in the
// build's order (the sorted build spreads several full pages this way)
// are halved in that order, so its pages stay full; any others, as from
// inserts, get Guttman's split.
SQL_FUNCTION_INFO(g_iint_picksplit)
extern "C" Datum g_iint_picksplit(PG_FUNCTION_ARGS)
{
  const GistEntryVector *entryvec = reinterpret_cast<const GistEntryVector *>(PG_GETARG_POINTER(0));
  GIST_SPLITVEC *v = reinterpret_cast<GIST_SPLITVEC *>(PG_GETARG_POINTER(1));
  int n = entryvec->n;
  Iint *keys = coveringkeys(entryvec);
  if (inbuildorder(keys, n))
    splitinhalf(keys, n, v);
  else
    splitbyseeds(keys, n, v);
  PG_RETURN_POINTER(v);
}

// Whether two keys are equal, stored through the third argument.
SQL_FUNCTION_INFO(g_iint_same)
extern "C" Datum g_iint_same(PG_FUNCTION_ARGS)
{
  bool *result = reinterpret_cast<bool *>(PG_GETARG_POINTER(2));
  *result = same(iintarg(fcinfo, 0), iintarg(fcinfo, 1));
  PG_RETURN_POINTER(result);
}

// Separation of the entry's key from the query, interval or position: exact
// at leaves, a lower bound at inner keys (they cover all bounds below).
SQL_FUNCTION_INFO(g_iint_distance)
extern "C" Datum g_iint_distance(PG_FUNCTION_ARGS)
{
  const GISTENTRY *entry = reinterpret_cast<const GISTENTRY *>(PG_GETARG_POINTER(0));
  StrategyNumber strategy = static_cast<StrategyNumber>(PG_GETARG_UINT16(2));
  bool *recheck = reinterpret_cast<bool *>(PG_GETARG_POINTER(4));
  *recheck = false;
  Iint query = queryargument(fcinfo, strategy);
  PG_RETURN_FLOAT8(static_cast<float8>(separation(DatumGetIint(entry->key), &query)));
}

// Sort order of the sorted build.
SQL_FUNCTION_INFO(g_iint_sortsupport)
extern "C" Datum g_iint_sortsupport(PG_FUNCTION_ARGS)
{
  return setsortorder<BUILD_ORDER>(fcinfo);
}
