// The sort orders that the intervals benchmark measures against the
// sorted build's own, each with the split that halves the entries in the
// order they come. A library of the benchmark's, not of the extension:
// bench/intervals/run declares its functions in a scratch database.
#include "intervals/gistorder.h"

extern "C" {
PG_MODULE_MAGIC;
}

namespace {

// By the smaller bound, then the larger.
uint64 bylow(uint32 lo, uint32 hi)
{
  return (static_cast<uint64>(lo) << 32) | hi;
}

// By the centre (the 33-bit sum of the bounds), then the smaller bound.
uint64 bycentre(uint32 lo, uint32 hi)
{
  return ((static_cast<uint64>(lo) + hi) << 31) | (lo >> 1);
}

// Position on the Hilbert curve through the plane of (smaller bound,
// larger bound), quadrant by quadrant from the top bit down.
uint64 byhilbert(uint32 x, uint32 y)
{
  uint64 d = 0;
  for (uint32 s = UINT32_C(1) << 31; s > 0; s >>= 1) {
    uint32 rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
    d += static_cast<uint64>(s) * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = ~x;
        y = ~y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

} // namespace

// Halves the entries in the order they come.
SQL_FUNCTION_INFO(g_iint_picksplit_halves)
extern "C" Datum g_iint_picksplit_halves(PG_FUNCTION_ARGS)
{
  const GistEntryVector *entryvec = reinterpret_cast<const GistEntryVector *>(PG_GETARG_POINTER(0));
  GIST_SPLITVEC *v = reinterpret_cast<GIST_SPLITVEC *>(PG_GETARG_POINTER(1));
  splitinhalf(coveringkeys(entryvec), entryvec->n, v);
  PG_RETURN_POINTER(v);
}

// Sort order by the centre.
SQL_FUNCTION_INFO(g_iint_sortsupport_centre)
extern "C" Datum g_iint_sortsupport_centre(PG_FUNCTION_ARGS)
{
  return setsortorder<bycentre>(fcinfo);
}

// Sort order by the low bound.
SQL_FUNCTION_INFO(g_iint_sortsupport_low)
extern "C" Datum g_iint_sortsupport_low(PG_FUNCTION_ARGS)
{
  return setsortorder<bylow>(fcinfo);
}

// Sort order along the Hilbert curve.
SQL_FUNCTION_INFO(g_iint_sortsupport_hilbert)
extern "C" Datum g_iint_sortsupport_hilbert(PG_FUNCTION_ARGS)
{
  return setsortorder<byhilbert>(fcinfo);
}
