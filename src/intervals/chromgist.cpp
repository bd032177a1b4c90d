// GiST support of gist_chrom_ops: equality on a text label (a chromosome
// or contig name) for the first column of a multicolumn index such as
// (chrom, span). Its sort support lets CREATE INDEX build the index sorted
// by label, then by the span's own order, so each label's entries fill
// pages and subtrees of their own and a search that names a label skips
// every other label's entries. Labels compare bytewise: the operator class
// serves equality only, which agrees with that for every deterministic
// collation.
//
// Stored key, a text value: at leaves, and for inner keys over one label,
// the label itself, so that the operator class needs no compress function
// and index-only scans return labels as they are; an inner key over
// several labels starts with a zero byte, which no label holds, then has
// the 4-byte length of the smallest label, that label and the largest one.
#include "intervals/label.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "access/gist.h"
#include "access/stratnum.h"
#include "utils/builtins.h"
#include "utils/lsyscache.h"
#include "utils/sortsupport.h"
}

namespace {

// First byte of a key over several labels.
constexpr char KEY_RANGE = '\0';

// The key stored in datum d.
inline Ckey readkey(Datum d)
{
  Label b = bytes(d);
  if (b.length == 0 || b.data[0] != KEY_RANGE)
    return Ckey{b, b};
  const char *p = b.data;
  uint32 size = b.length;
  constexpr uint32 head = 1 + sizeof(uint32);
  uint32 lolength;
  memcpy(&lolength, p + 1, sizeof lolength);
  const char *lo = p + head;
  return Ckey{Label{lo, lolength}, Label{lo + lolength, size - head - lolength}};
}

// A new stored key from lo to hi, in the current memory context.
Datum makekey(Ckey k)
{
  if (equal(k.lo, k.hi))
    return PointerGetDatum(cstring_to_text_with_len(k.lo.data, k.lo.length));
  uint32 size = 1 + sizeof(uint32) + k.lo.length + k.hi.length;
  varlena *v = static_cast<varlena *>(palloc(VARHDRSZ + size));
  SET_VARSIZE(v, VARHDRSZ + size);
  char *p = VARDATA(v);
  p[0] = KEY_RANGE;
  memcpy(p + 1, &k.lo.length, sizeof(uint32));
  memcpy(p + 1 + sizeof(uint32), k.lo.data, k.lo.length);
  memcpy(p + 1 + sizeof(uint32) + k.lo.length, k.hi.data, k.hi.length);
  return PointerGetDatum(v);
}

Ckey widen(Ckey k, Ckey by)
{
  return Ckey{compare(by.lo, k.lo) < 0 ? by.lo : k.lo, compare(by.hi, k.hi) > 0 ? by.hi : k.hi};
}

bool covers(Ckey k, Label x)
{
  return compare(k.lo, x) <= 0 && compare(x, k.hi) <= 0;
}

// Keys of entries first..last-1 of the vector joined.
Ckey keyunion(const GistEntryVector *entryvec, const int *order, int first, int last)
{
  Ckey k = readkey(entryvec->vector[order[first]].key);
  for (int i = first + 1; i < last; i++)
    k = widen(k, readkey(entryvec->vector[order[i]].key));
  return k;
}

// Bytewise equality answers = only where the collation does: refuse a
// nondeterministic one.
void refusecollation(Oid collation)
{
  if (OidIsValid(collation) && !get_collation_isdeterministic(collation))
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                    errmsg("gist_chrom_ops does not support nondeterministic collations"),
                    errdetail("The operator class compares labels byte by byte; collation \"%s\" "
                              "treats different bytes as equal.",
                              get_collation_name(collation))));
}

// The same, once per scan key.
void checkcollation(FunctionCallInfo fcinfo)
{
  static const bool checked = true;
  if (fcinfo->flinfo->fn_extra == &checked)
    return;
  refusecollation(PG_GET_COLLATION());
  fcinfo->flinfo->fn_extra = const_cast<bool *>(&checked);
}

// Where entries sorted by key split: at the change of key nearest to the
// middle, so that each side keeps whole labels, or at the middle when all
// keys are equal (the server then splits them by the next column).
int splitpoint(const GistEntryVector *entryvec, const int *order, int m)
{
  int best = m / 2;
  int bestdistance = m;
  for (int i = 1; i < m; i++) {
    Ckey a = readkey(entryvec->vector[order[i - 1]].key);
    Ckey b = readkey(entryvec->vector[order[i]].key);
    int distance = std::abs(i - m / 2);
    if (distance < bestdistance && (!equal(a.lo, b.lo) || !equal(a.hi, b.hi))) {
      best = i;
      bestdistance = distance;
    }
  }
  return best;
}

int comparekeys(Datum a, Datum b, SortSupport)
{
  Ckey x = readkey(a), y = readkey(b);
  int c = compare(x.lo, y.lo);
  return c != 0 || (x.lo.data == x.hi.data && y.lo.data == y.hi.data) ? c : compare(x.hi, y.hi);
}

// The order of the sorted build. It sorts leaf values, which are labels
// as they are: read in place, without the test for a key over several.
int comparelabels(Datum a, Datum b, SortSupport)
{
  return compare(bytes(a), bytes(b));
}

// Bytes of a label in an abbreviation.
constexpr uint32 ABBREVIATED = 7;

// The abbreviations' prefix: the first label the sort converts but for
// its last ABBREVIATED bytes, copied into the sort's memory. Labels that
// start with it form one run in byte order and are abbreviated by the
// bytes after it, so that names alike far into their length
// (NC_000001.11, NC_000002.12) still differ in their abbreviations.
Label *abbreviationprefix(SortSupport ssup, Label first)
{
  if (ssup->ssup_extra == nullptr) {
    uint32 n = first.length > ABBREVIATED ? first.length - ABBREVIATED : 0;
    char *copy = static_cast<char *>(MemoryContextAlloc(ssup->ssup_cxt, n + 1));
    memcpy(copy, first.data, n);
    Label *prefix = static_cast<Label *>(MemoryContextAlloc(ssup->ssup_cxt, sizeof(Label)));
    *prefix = Label{copy, n};
    ssup->ssup_extra = prefix;
  }
  return static_cast<Label *>(ssup->ssup_extra);
}

// An abbreviation in byte order, big-endian so that unsigned comparison
// follows it: in the top byte the label's run, 0 below the labels with
// the prefix, 1 with it, 2 above them; then ABBREVIATED bytes of the
// label, after the prefix when it has it, padded with zeros (which no
// label holds, so a shorter label stays below the ones it begins).
Datum abbreviate(Datum original, SortSupport ssup)
{
  Label x = bytes(original);
  Label p = *abbreviationprefix(ssup, x);
  uint64 run = 1;
  if (x.length < p.length || memcmp(x.data, p.data, p.length) != 0)
    run = compare(x, p) < 0 ? 0 : 2;
  else
    x = Label{x.data + p.length, x.length - p.length};
  uint64 a = run;
  for (uint32 i = 0; i < ABBREVIATED; i++)
    a = (a << 8) | (i < x.length ? static_cast<uint8>(x.data[i]) : 0);
  return UInt64GetDatum(a);
}

bool neverabort(int, SortSupport)
{
  return false;
}

} // namespace

// Whether the entry's key may hold the query label; leaf tests are exact.
SQL_FUNCTION_INFO(g_chrom_consistent)
extern "C" Datum g_chrom_consistent(PG_FUNCTION_ARGS)
{
  const GISTENTRY *entry = reinterpret_cast<const GISTENTRY *>(PG_GETARG_POINTER(0));
  Label q = bytes(PG_GETARG_DATUM(1));
  StrategyNumber strategy = static_cast<StrategyNumber>(PG_GETARG_UINT16(2));
  bool *recheck = reinterpret_cast<bool *>(PG_GETARG_POINTER(4));
  checkcollation(fcinfo);
  *recheck = false;
  if (strategy != BTEqualStrategyNumber)
    PG_RETURN_BOOL(false);
  if (GIST_LEAF(entry))
    PG_RETURN_BOOL(equal(bytes(entry->key), q));
  PG_RETURN_BOOL(covers(readkey(entry->key), q));
}

// Key from the smallest to the largest label of the vector's entries.
SQL_FUNCTION_INFO(g_chrom_union)
extern "C" Datum g_chrom_union(PG_FUNCTION_ARGS)
{
  const GistEntryVector *entryvec = reinterpret_cast<const GistEntryVector *>(PG_GETARG_POINTER(0));
  int *order = static_cast<int *>(palloc(entryvec->n * sizeof(int)));
  for (int i = 0; i < entryvec->n; i++)
    order[i] = i;
  PG_RETURN_DATUM(makekey(keyunion(entryvec, order, 0, entryvec->n)));
}

// 0 when the existing key already covers the new one, 1 otherwise: a new
// entry goes under its own label, and among such subtrees the next column
// chooses.
SQL_FUNCTION_INFO(g_chrom_penalty)
extern "C" Datum g_chrom_penalty(PG_FUNCTION_ARGS)
{
  const GISTENTRY *existing = reinterpret_cast<const GISTENTRY *>(PG_GETARG_POINTER(0));
  const GISTENTRY *added = reinterpret_cast<const GISTENTRY *>(PG_GETARG_POINTER(1));
  float *penalty = reinterpret_cast<float *>(PG_GETARG_POINTER(2));
  Ckey e = readkey(existing->key), a = readkey(added->key);
  *penalty = covers(e, a.lo) && covers(e, a.hi) ? 0.0f : 1.0f;
  PG_RETURN_POINTER(penalty);
}

// Splits entries 1..n-1 in key order at the change of label nearest to
// the middle (a stable sort, so entries of one label keep the order the
// sorted build gave them).
SQL_FUNCTION_INFO(g_chrom_picksplit)
extern "C" Datum g_chrom_picksplit(PG_FUNCTION_ARGS)
{
  const GistEntryVector *entryvec = reinterpret_cast<const GistEntryVector *>(PG_GETARG_POINTER(0));
  GIST_SPLITVEC *v = reinterpret_cast<GIST_SPLITVEC *>(PG_GETARG_POINTER(1));
  int m = entryvec->n - 1;
  int *order = static_cast<int *>(palloc(m * sizeof(int)));
  for (int i = 0; i < m; i++)
    order[i] = i + 1;
  auto before = [entryvec](int a, int b) {
    return comparekeys(entryvec->vector[a].key, entryvec->vector[b].key, nullptr) < 0;
  };
  // The sorted build hands over its pages' entries in order already.
  if (!std::is_sorted(order, order + m, before))
    std::stable_sort(order, order + m, before);
  int middle = splitpoint(entryvec, order, m);
  splitatmiddle(v, order, m, middle);
  v->spl_ldatum = makekey(keyunion(entryvec, order, 0, middle));
  v->spl_rdatum = makekey(keyunion(entryvec, order, middle, m));
  PG_RETURN_POINTER(v);
}

// Whether two keys are equal, stored through the third argument.
SQL_FUNCTION_INFO(g_chrom_same)
extern "C" Datum g_chrom_same(PG_FUNCTION_ARGS)
{
  Ckey a = readkey(PG_GETARG_DATUM(0)), b = readkey(PG_GETARG_DATUM(1));
  bool *result = reinterpret_cast<bool *>(PG_GETARG_POINTER(2));
  *result = equal(a.lo, b.lo) && equal(a.hi, b.hi);
  PG_RETURN_POINTER(result);
}

// Sort order of the sorted build: by label, byte by byte. A collation
// the scans would refuse fails the build already.
SQL_FUNCTION_INFO(g_chrom_sortsupport)
extern "C" Datum g_chrom_sortsupport(PG_FUNCTION_ARGS)
{
  SortSupport ssup = reinterpret_cast<SortSupport>(PG_GETARG_POINTER(0));
  refusecollation(ssup->ssup_collation);
  ssup->comparator = comparelabels;
  if (ssup->abbreviate) {
    ssup->comparator = ssup_datum_unsigned_cmp;
    ssup->abbrev_converter = abbreviate;
    ssup->abbrev_abort = neverabort;
    ssup->abbrev_full_comparator = comparelabels;
  }
  PG_RETURN_VOID();
}
