// The sort orders of the sorted GiST build of int_interval and the split
// that packs its pages in order: what the operator class uses and what
// the intervals benchmark measures other orders with.
#pragma once
#include "intervals/intinterval.h"

#include <algorithm>

extern "C" {
#include "access/gist.h"
#include "utils/sortsupport.h"
}

// Sort keys of the sorted build: one 64-bit number per key, taken over its
// smaller and larger bound (the two an inner key covers) mapped in order
// to unsigned 32-bit values. Leaf pages are filled in the order of the key.
using Sortkey = uint64 (*)(uint32 lo, uint32 hi);

// The sort key of an interval, whichever way round its bounds are.
template<Sortkey key>
inline uint64 sortkey(const Iint *v)
{
  auto biased = [](int32 b) { return static_cast<uint32>(b) ^ UINT32_C(0x80000000); };
  return key(biased(std::min(v->low, v->high)), biased(std::max(v->low, v->high)));
}

// The covering key of each entry 1..n-1 of the vector, in a new array.
inline Iint *coveringkeys(const GistEntryVector *entryvec)
{
  Iint *keys = static_cast<Iint *>(palloc(entryvec->n * sizeof(Iint)));
  for (int i = 1; i < entryvec->n; i++) {
    const Iint *k = DatumGetIint(entryvec->vector[i].key);
    keys[i] = iintunion(k, k);
  }
  return keys;
}

// Empty sides of a split of entries 1..n-1.
inline void startsplit(int n, GIST_SPLITVEC *v)
{
  v->spl_left = static_cast<OffsetNumber *>(palloc(n * sizeof(OffsetNumber)));
  v->spl_right = static_cast<OffsetNumber *>(palloc(n * sizeof(OffsetNumber)));
  v->spl_nleft = v->spl_nright = 0;
}

inline void finishsplit(GIST_SPLITVEC *v, Iint *left, Iint *right)
{
  v->spl_left[v->spl_nleft] = FirstOffsetNumber;
  v->spl_right[v->spl_nright] = FirstOffsetNumber;
  v->spl_ldatum = PointerGetDatum(left);
  v->spl_rdatum = PointerGetDatum(right);
}

// Keys in order: the first half to the left, the rest to the right, so
// the sorted build packs its pages in its order.
inline void splitinhalf(const Iint *keys, int n, GIST_SPLITVEC *v)
{
  startsplit(n, v);
  int middle = n / 2;
  Iint *left = newiint(keys[1].low, keys[1].high);
  Iint *right = newiint(keys[middle + 1].low, keys[middle + 1].high);
  for (int i = 1; i < n; i++) {
    if (i <= middle) {
      *left = iintunion(&keys[i], left);
      v->spl_left[v->spl_nleft++] = static_cast<OffsetNumber>(i);
    } else {
      *right = iintunion(&keys[i], right);
      v->spl_right[v->spl_nright++] = static_cast<OffsetNumber>(i);
    }
  }
  finishsplit(v, left, right);
}

template<Sortkey key>
inline int comparesortkeys(Datum a, Datum b, SortSupport)
{
  uint64 x = sortkey<key>(DatumGetIint(a)), y = sortkey<key>(DatumGetIint(b));
  return (x > y) - (x < y);
}

// The whole sort key fits in a Datum, so it serves as the abbreviated key
// and the sort compares Datums alone; it is exact and never given up.
static_assert(sizeof(Datum) == sizeof(uint64));
template<Sortkey key>
inline Datum abbreviate(Datum original, SortSupport)
{
  return UInt64GetDatum(sortkey<key>(DatumGetIint(original)));
}

inline bool neverabort(int, SortSupport)
{
  return false;
}

template<Sortkey key>
inline Datum setsortorder(FunctionCallInfo fcinfo)
{
  SortSupport ssup = reinterpret_cast<SortSupport>(PG_GETARG_POINTER(0));
  ssup->comparator = comparesortkeys<key>;
  if (ssup->abbreviate) {
    ssup->comparator = ssup_datum_unsigned_cmp;
    ssup->abbrev_converter = abbreviate<key>;
    ssup->abbrev_abort = neverabort;
    ssup->abbrev_full_comparator = comparesortkeys<key>;
  }
  PG_RETURN_VOID();
}
