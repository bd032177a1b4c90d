// Labels (chromosome or contig names) as byte strings: read in place from
// a text datum and compared byte by byte, for gist_chrom_ops and locus;
// and the split both operator classes make of entries in label order.
#pragma once
#include "frame/sqlfunction.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include "access/gist.h"
#include "port/pg_bswap.h"
}

namespace {

// A label's bytes, not terminated.
struct Label {
  const char *data; // first byte
  uint32 length;    // number of bytes
};

// A key: every label from lo to hi in byte order; lo and hi are the same
// label at leaves.
struct Ckey {
  Label lo; // smallest label under the key
  Label hi; // largest label under the key
};

// Byte order, as memcmp gives it. Labels are short: a loop in place
// beats a call of memcmp; labels of eight bytes or more (NC_000001.11)
// are compared eight bytes at a time.
int compare(Label a, Label b)
{
  uint32 n = std::min(a.length, b.length);
  uint32 i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64 x, y;
    memcpy(&x, a.data + i, 8);
    memcpy(&y, b.data + i, 8);
    if (x != y)
      return pg_bswap64(x) < pg_bswap64(y) ? -1 : 1;
  }
  for (; i < n; i++)
    if (a.data[i] != b.data[i])
      return static_cast<uint8>(a.data[i]) < static_cast<uint8>(b.data[i]) ? -1 : 1;
  return (a.length > b.length) - (a.length < b.length);
}

bool equal(Label a, Label b)
{
  if (a.length != b.length)
    return false;
  for (uint32 i = 0; i < a.length; i++)
    if (a.data[i] != b.data[i])
      return false;
  return true;
}

// The bytes of a varlena datum: in place for a short inline value, as
// labels are in index tuples and table rows; detoasted otherwise (a
// query value may come from anywhere).
inline Label bytes(Datum d)
{
  const char *p = DatumGetPointer(d);
  if (VARATT_IS_1B(p) && !VARATT_IS_1B_E(p))
    return Label{p + VARHDRSZ_SHORT, static_cast<uint32>(VARSIZE_1B(p) - VARHDRSZ_SHORT)};
  const varlena *v = reinterpret_cast<const varlena *>(p);
  if (VARATT_IS_EXTENDED(v))
    v = pg_detoast_datum_packed(const_cast<varlena *>(v));
  return Label{VARDATA_ANY(v), static_cast<uint32>(VARSIZE_ANY_EXHDR(v))};
}

// Splits the m entries order lists: the first middle to the left, the
// rest to the right; the caller sets the sides' keys.
inline void splitatmiddle(GIST_SPLITVEC *v, const int *order, int m, int middle)
{
  v->spl_left = static_cast<OffsetNumber *>(palloc(m * sizeof(OffsetNumber)));
  v->spl_right = static_cast<OffsetNumber *>(palloc(m * sizeof(OffsetNumber)));
  v->spl_nleft = middle;
  v->spl_nright = m - middle;
  for (int i = 0; i < m; i++)
    (i < middle ? v->spl_left[i] : v->spl_right[i - middle]) = static_cast<OffsetNumber>(order[i]);
}

} // namespace
