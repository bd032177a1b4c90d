// Sets of intervals: iint_merge_agg gives the sorted, merged intervals of
// its rows, iint_coverage_agg and iint_covered the number of integers
// they hold. Reversed intervals hold no integer and are left out.
#include "intervals/intinterval.h"
#include "frame/aggregate.h"

extern "C" {
#include "catalog/pg_type.h"
#include "utils/array.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
}

#include <cstring>

namespace {

// The intervals an aggregate has gathered, in the aggregate's context.
struct Iintset {
  Iint *items;    // the intervals, in arrival order until merged
  int64 count;    // intervals held
  int64 capacity; // intervals allocated
};

// An empty set with room for capacity intervals, in context.
Iintset *newset(MemoryContext context, int64 capacity)
{
  Iintset *set = static_cast<Iintset *>(MemoryContextAlloc(context, sizeof(Iintset)));
  set->capacity = std::max<int64>(capacity, 64);
  set->count = 0;
  set->items =
      static_cast<Iint *>(MemoryContextAllocHuge(context, sizeof(Iint) * size_t(set->capacity)));
  return set;
}

// Appends count intervals, growing the array by doubling (repalloc_huge
// keeps the memory's context).
void append(Iintset *set, const Iint *items, int64 count)
{
  if (set->count + count > set->capacity) {
    set->capacity = std::max(set->capacity * 2, set->count + count);
    set->items =
        static_cast<Iint *>(repalloc_huge(set->items, sizeof(Iint) * size_t(set->capacity)));
  }
  memcpy(set->items + set->count, items, sizeof(Iint) * size_t(count));
  set->count += count;
}

bool startsbefore(const Iint &a, const Iint &b)
{
  return a.low < b.low || (a.low == b.low && a.high < b.high);
}

// Sorts items[0 .. count) by low and merges the overlapping or touching
// ones in place; returns how many are left. Reversed intervals must not
// be among them. O(count log count).
int64 mergesorted(Iint *items, int64 count)
{
  std::sort(items, items + count, startsbefore);
  int64 kept = 0;
  for (int64 i = 0; i < count; i++) {
    if (kept > 0 && items[i].low <= static_cast<int64>(items[kept - 1].high) + 1)
      items[kept - 1].high = std::max(items[kept - 1].high, items[i].high);
    else
      items[kept++] = items[i];
  }
  return kept;
}

// Integers held by count disjoint intervals.
int64 coverage(const Iint *items, int64 count)
{
  int64 total = 0;
  for (int64 i = 0; i < count; i++)
    total += extent(items[i]) + 1;
  return total;
}

// The set's intervals merged in place. The merged ones hold the same
// integers, so the state stays valid for further rows or another final
// function.
const Iintset *mergedset(FunctionCallInfo fcinfo)
{
  Iintset *set = reinterpret_cast<Iintset *>(PG_GETARG_POINTER(0));
  set->count = mergesorted(set->items, set->count);
  return set;
}

// A one-dimensional int_interval[] of count intervals, copied in one go.
Datum intervalarray(const Iint *items, int64 count, Oid elemtype)
{
  if (count == 0)
    return PointerGetDatum(construct_empty_array(elemtype));
  int64 most = static_cast<int64>((MaxAllocSize - ARR_OVERHEAD_NONULLS(1)) / sizeof(Iint));
  if (count > most)
    ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                    errmsg("too many merged intervals for one array"),
                    errdetail("%lld merged intervals; an int_interval[] holds at most %lld.",
                              static_cast<long long>(count), static_cast<long long>(most))));
  size_t bytes = ARR_OVERHEAD_NONULLS(1) + sizeof(Iint) * size_t(count);
  ArrayType *a = static_cast<ArrayType *>(palloc0(bytes));
  SET_VARSIZE(a, bytes);
  a->ndim = 1;
  a->dataoffset = 0;
  a->elemtype = elemtype;
  ARR_DIMS(a)[0] = static_cast<int>(count);
  ARR_LBOUND(a)[0] = 1;
  memcpy(ARR_DATA_PTR(a), items, sizeof(Iint) * size_t(count));
  return PointerGetDatum(a);
}

} // namespace

/* ================ Aggregates ================ */

// Adds an interval to the set; a reversed one is skipped. NULLs are
// skipped and make no set: a group of NULLs alone gives NULL, as
// range_agg's does.
SQL_FUNCTION_INFO(iint_set_step)
extern "C" Datum iint_set_step(PG_FUNCTION_ARGS)
{
  MemoryContext context = aggregatecontext(fcinfo);
  if (PG_ARGISNULL(0) && PG_ARGISNULL(1))
    PG_RETURN_NULL();
  Iintset *set =
      PG_ARGISNULL(0) ? newset(context, 0) : reinterpret_cast<Iintset *>(PG_GETARG_POINTER(0));
  if (!PG_ARGISNULL(1)) {
    const Iint *a = iintarg(fcinfo, 1);
    if (a->low <= a->high)
      append(set, a, 1);
  }
  PG_RETURN_POINTER(set);
}

// The second set's intervals added to the first (parallel aggregation).
SQL_FUNCTION_INFO(iint_set_combine)
extern "C" Datum iint_set_combine(PG_FUNCTION_ARGS)
{
  MemoryContext context = aggregatecontext(fcinfo);
  if (PG_ARGISNULL(1)) {
    if (PG_ARGISNULL(0))
      PG_RETURN_NULL();
    PG_RETURN_DATUM(PG_GETARG_DATUM(0));
  }
  const Iintset *other = reinterpret_cast<const Iintset *>(PG_GETARG_POINTER(1));
  Iintset *set = PG_ARGISNULL(0) ? newset(context, other->count)
                                 : reinterpret_cast<Iintset *>(PG_GETARG_POINTER(0));
  append(set, other->items, other->count);
  PG_RETURN_POINTER(set);
}

// The set merged, as bytes: a worker sends its merged intervals only.
SQL_FUNCTION_INFO(iint_set_serialize)
extern "C" Datum iint_set_serialize(PG_FUNCTION_ARGS)
{
  aggregatecontext(fcinfo);
  const Iintset *set = mergedset(fcinfo);
  size_t bytes = sizeof(Iint) * size_t(set->count);
  bytea *out = static_cast<bytea *>(palloc_extended(VARHDRSZ + bytes, MCXT_ALLOC_HUGE));
  SET_VARSIZE(out, VARHDRSZ + bytes);
  memcpy(VARDATA(out), set->items, bytes);
  PG_RETURN_BYTEA_P(out);
}

// A set from the bytes of iint_set_serialize.
SQL_FUNCTION_INFO(iint_set_deserialize)
extern "C" Datum iint_set_deserialize(PG_FUNCTION_ARGS)
{
  aggregatecontext(fcinfo);
  const bytea *in = PG_GETARG_BYTEA_PP(0);
  int64 count = static_cast<int64>(VARSIZE_ANY_EXHDR(in) / sizeof(Iint));
  Iintset *set = newset(CurrentMemoryContext, count);
  append(set, reinterpret_cast<const Iint *>(VARDATA_ANY(in)), count);
  PG_RETURN_POINTER(set);
}

// The merged intervals, sorted, as an int_interval[]; NULL without rows
// other than NULLs.
SQL_FUNCTION_INFO(iint_merge_final)
extern "C" Datum iint_merge_final(PG_FUNCTION_ARGS)
{
  aggregatecontext(fcinfo);
  if (PG_ARGISNULL(0))
    PG_RETURN_NULL();
  const Iintset *set = mergedset(fcinfo);
  Oid elemtype = get_element_type(get_fn_expr_rettype(fcinfo->flinfo));
  PG_RETURN_DATUM(intervalarray(set->items, set->count, elemtype));
}

// The number of integers the intervals hold; NULL without rows other
// than NULLs.
SQL_FUNCTION_INFO(iint_coverage_final)
extern "C" Datum iint_coverage_final(PG_FUNCTION_ARGS)
{
  aggregatecontext(fcinfo);
  if (PG_ARGISNULL(0))
    PG_RETURN_NULL();
  const Iintset *set = mergedset(fcinfo);
  PG_RETURN_INT64(coverage(set->items, set->count));
}

/* ================ Arrays ================ */

// The number of integers the intervals of an array hold together; NULL
// and reversed elements hold none.
SQL_FUNCTION_INFO(iint_covered)
extern "C" Datum iint_covered(PG_FUNCTION_ARGS)
{
  ArrayType *arr = PG_GETARG_ARRAYTYPE_P(0);
  Datum *elems;
  bool *nulls;
  int n;
  deconstruct_array(arr, ARR_ELEMTYPE(arr), sizeof(Iint), false, TYPALIGN_INT, &elems, &nulls, &n);
  Iint *items = static_cast<Iint *>(palloc(sizeof(Iint) * size_t(std::max(n, 1))));
  int64 count = 0;
  for (int i = 0; i < n; i++) {
    const Iint *a = nulls[i] ? nullptr : DatumGetIint(elems[i]);
    if (a != nullptr && a->low <= a->high)
      items[count++] = *a;
  }
  PG_RETURN_INT64(coverage(items, mergesorted(items, count)));
}
