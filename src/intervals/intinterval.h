// The int_interval value and the tests on it that both the type's SQL
// functions (intinterval.cpp) and its GiST support (intintervalgist.cpp)
// use.
#pragma once
#include "frame/sqlfunction.h"

#include <algorithm>

// An interval value: every integer x with low <= x <= high. A value with
// low > high is legal and holds no integer.
struct Iint {
  int32 low;  // first integer of the range
  int32 high; // last integer of the range
};

inline const Iint *DatumGetIint(Datum d)
{
  return reinterpret_cast<const Iint *>(DatumGetPointer(d));
}

inline const Iint *iintarg(FunctionCallInfo fcinfo, int n)
{
  return DatumGetIint(PG_GETARG_DATUM(n));
}

// A new interval in the current memory context.
inline Iint *newiint(int32 low, int32 high)
{
  Iint *r = static_cast<Iint *>(palloc(sizeof(Iint)));
  r->low = low;
  r->high = high;
  return r;
}

inline bool same(const Iint *a, const Iint *b)
{
  return a->low == b->low && a->high == b->high;
}

inline bool overlaps(const Iint *a, const Iint *b)
{
  return a->low <= b->high && a->high >= b->low;
}

inline bool contains(const Iint *a, const Iint *b)
{
  return a->low <= b->low && a->high >= b->high;
}

// a holds the integer x.
inline bool holds(const Iint *a, int32 x)
{
  return a->low <= x && x <= a->high;
}

// Distance of a to b: max(0, b.low - a.high, a.low - b.high), computed
// in 64 bits, for reversed values too. It is 0 exactly when a and b
// overlap, and it never grows when a is replaced by a key that covers
// both of a's bounds, which makes it a lower bound at inner GiST keys.
inline int64 separation(const Iint *a, const Iint *b)
{
  return std::max<int64>(
      {0, static_cast<int64>(b->low) - a->high, static_cast<int64>(a->low) - b->high});
}

// Covering key of x and y, from their smallest to their largest bound.
// Taking both bounds of every key makes an inner key cover reversed
// intervals too, so the overlap test on it cannot miss a contained-by
// match; for keys with low <= high it is the usual covering interval.
inline Iint iintunion(const Iint *x, const Iint *y)
{
  return Iint{std::min({x->low, x->high, y->low, y->high}),
              std::max({x->low, x->high, y->low, y->high})};
}

// Extent high - low, in 64 bits so that wide keys do not wrap.
inline int64 extent(const Iint &k)
{
  return static_cast<int64>(k.high) - k.low;
}

// A new interval (low, high) as a datum, in the current memory context.
inline Datum iintdatum(int32 low, int32 high)
{
  return PointerGetDatum(newiint(low, high));
}

// An int_interval[] of count interval datums; elemtype is the
// int_interval type's oid.
Datum iintarray(Datum *intervals, int count, Oid elemtype);
