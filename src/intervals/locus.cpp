// locus: a span on a labelled sequence (a chromosome or contig) in one
// value, so that one GiST column answers queries that name the label:
// an expression index gist (locus(chrom, span)) serves
// locus(chrom, span) && locus('chr2', window) and nearest features by
// <->, one consistent call per entry, the span read at fixed offsets.
//
// Stored value, a varlena: low and high (int32 each), then the label's
// bytes. An inner GiST key holds the union of the spans below it, then
// either the one label they all have (the sorted build's common case) or
// a zero byte, which no label holds, the 4-byte length of the smallest
// label, the union of the spans of that label and of the largest one
// below the key, and the two labels. A page the sorted build fills across
// a change of label holds the end of one label and the start of the
// next: its own span per end label keeps queries on the middle of either
// away from it.
//
// A leaf key whose label is a common chromosome name (chr1 .. chr63,
// chrX, chrY, chrM, X, Y, MT, 1 .. 59) and whose span runs forward over
// fewer than 2^17 bases is stored in 7 bytes: low, then 24 bits holding
// the name's code (7 bits) above high - low. With its one-byte header
// the index tuple takes 16 bytes instead of 24, as an int_interval's
// does; every other key is stored as the value is. No other key is 7
// bytes long.
#include "intervals/intinterval.h"
#include "intervals/label.h"

#include <array>

extern "C" {
#include "access/gist.h"
#include "access/stratnum.h"
#include "lib/stringinfo.h"
#include "libpq/pqformat.h"
#include "utils/builtins.h"
#include "utils/float.h"
#include "utils/sortsupport.h"
}

namespace {

constexpr char KEY_RANGE = '\0';
constexpr uint32 SPAN_BYTES = 2 * sizeof(int32);
// Bytes of a key of several labels between its span and its labels.
constexpr uint32 RANGE_BYTES = 1 + sizeof(uint32) + 2 * SPAN_BYTES;

// A value or key read in place.
struct Locus {
  Iint span;   // the span, or the union of the spans below a key
  Label lo;    // smallest label
  Label hi;    // largest label; lo itself at leaves
  Iint lospan; // union of the spans of label lo below a key; span at one label
  Iint hispan; // the same for label hi
};

// A value, or a key of one label.
inline Locus onelabel(Iint span, Label l)
{
  return Locus{span, l, l, span, span};
}

// The span alone, without reading the label.
inline Iint readspan(const char *data)
{
  Iint s;
  memcpy(&s, data, SPAN_BYTES);
  return s;
}

// A name a compact key holds by its code.
struct Name {
  char bytes[6]; // the name, not terminated
  uint8 length;  // number of bytes
};

constexpr uint32 COMPACT_BYTES = 7;
constexpr uint32 EXTENT_BITS = 17;
constexpr uint32 CODES = 128;

// The name of code c: chr1 .. chr63 for 0 .. 62, then chrX, chrY, chrM,
// X, Y, MT, then 1 .. 59.
constexpr Name codename(uint32 c)
{
  Name n{};
  auto put = [&n](const char *s) {
    while (*s != '\0')
      n.bytes[n.length++] = *s++;
  };
  auto number = [&n](uint32 v) {
    if (v >= 10)
      n.bytes[n.length++] = static_cast<char>('0' + v / 10);
    n.bytes[n.length++] = static_cast<char>('0' + v % 10);
  };
  constexpr const char *named[] = {"chrX", "chrY", "chrM", "X", "Y", "MT"};
  if (c < 63) {
    put("chr");
    number(c + 1);
  } else if (c < 69) {
    put(named[c - 63]);
  } else {
    number(c - 68);
  }
  return n;
}

constexpr std::array<Name, CODES> NAMES = [] {
  std::array<Name, CODES> t{};
  for (uint32 c = 0; c < CODES; c++)
    t[c] = codename(c);
  return t;
}();

inline Label namelabel(uint32 c)
{
  return Label{NAMES[c].bytes, NAMES[c].length};
}

// The code of label l, or -1 when it has none: the candidate its digits
// or letter point at, kept only when its name is l byte for byte (which
// refuses chr01, chr0 and chr64).
int namecode(Label l)
{
  bool chr = l.length > 3 && memcmp(l.data, "chr", 3) == 0;
  const char *p = chr ? l.data + 3 : l.data;
  uint32 n = chr ? l.length - 3 : l.length;
  auto digit = [](char x) { return x >= '0' && x <= '9'; };
  int64 c = -1;
  if (n == 1 && (p[0] == 'X' || p[0] == 'Y'))
    c = (chr ? 63 : 66) + (p[0] == 'Y');
  else if (chr ? n == 1 && p[0] == 'M' : n == 2 && p[0] == 'M' && p[1] == 'T')
    c = chr ? 65 : 68;
  else if (n >= 1 && n <= 2 && digit(p[0]) && (n == 1 || digit(p[1])))
    c = (n == 1 ? p[0] - '0' : (p[0] - '0') * 10 + p[1] - '0') + (chr ? -1 : 68);
  return c >= 0 && c < CODES && equal(namelabel(static_cast<uint32>(c)), l) ? static_cast<int>(c)
                                                                            : -1;
}

// A compact leaf key: low, then the code above high - low in 24 bits,
// least significant byte first.
inline Locus readcompact(const char *data)
{
  int32 low;
  memcpy(&low, data, sizeof low);
  uint32 w = static_cast<uint8>(data[4]) | static_cast<uint8>(data[5]) << 8 |
             static_cast<uint32>(static_cast<uint8>(data[6])) << 16;
  uint32 high = static_cast<uint32>(low) + (w & ((1u << EXTENT_BITS) - 1));
  return onelabel(Iint{low, static_cast<int32>(high)}, namelabel(w >> EXTENT_BITS));
}

// A leaf key: a compact key or a value.
inline Locus readleaf(Label b)
{
  if (b.length == COMPACT_BYTES)
    return readcompact(b.data);
  return onelabel(readspan(b.data), Label{b.data + SPAN_BYTES, b.length - SPAN_BYTES});
}

// The value or key of the bytes b.
inline Locus readlocus(Label b)
{
  if (b.length == COMPACT_BYTES)
    return readcompact(b.data);
  Locus k = onelabel(readspan(b.data), Label{b.data + SPAN_BYTES, b.length - SPAN_BYTES});
  if (k.lo.length == 0 || k.lo.data[0] != KEY_RANGE)
    return k;
  const char *p = k.lo.data + 1;
  uint32 lolength;
  memcpy(&lolength, p, sizeof lolength);
  k.lospan = readspan(p + sizeof(uint32));
  k.hispan = readspan(p + sizeof(uint32) + SPAN_BYTES);
  const char *lo = p + sizeof(uint32) + 2 * SPAN_BYTES;
  uint32 rest = k.lo.length - RANGE_BYTES;
  k.lo = Label{lo, lolength};
  k.hi = Label{lo + lolength, rest - lolength};
  return k;
}

inline Locus readlocus(Datum d)
{
  return readlocus(bytes(d));
}

// A new stored value or key, in the current memory context.
Datum makelocus(const Locus &k)
{
  bool one = equal(k.lo, k.hi);
  uint32 labels = one ? k.lo.length : RANGE_BYTES + k.lo.length + k.hi.length;
  uint32 size = VARHDRSZ + SPAN_BYTES + labels;
  varlena *v = static_cast<varlena *>(palloc(size));
  SET_VARSIZE(v, size);
  char *p = VARDATA(v);
  memcpy(p, &k.span, SPAN_BYTES);
  p += SPAN_BYTES;
  if (one) {
    memcpy(p, k.lo.data, k.lo.length);
  } else {
    *p++ = KEY_RANGE;
    memcpy(p, &k.lo.length, sizeof(uint32));
    memcpy(p + sizeof(uint32), &k.lospan, SPAN_BYTES);
    memcpy(p + sizeof(uint32) + SPAN_BYTES, &k.hispan, SPAN_BYTES);
    p += sizeof(uint32) + 2 * SPAN_BYTES;
    memcpy(p, k.lo.data, k.lo.length);
    memcpy(p + k.lo.length, k.hi.data, k.hi.length);
  }
  return PointerGetDatum(v);
}

// The compact key of a leaf value, or 0 when it has none.
Datum makecompact(const Locus &v)
{
  int code = namecode(v.lo);
  int64 extent = static_cast<int64>(v.span.high) - v.span.low;
  if (code < 0 || extent < 0 || extent >= (int64{1} << EXTENT_BITS))
    return 0;
  varlena *k = static_cast<varlena *>(palloc(VARHDRSZ + COMPACT_BYTES));
  SET_VARSIZE(k, VARHDRSZ + COMPACT_BYTES);
  char *p = VARDATA(k);
  uint32 w = static_cast<uint32>(code) << EXTENT_BITS | static_cast<uint32>(extent);
  memcpy(p, &v.span.low, sizeof(int32));
  p[4] = static_cast<char>(w), p[5] = static_cast<char>(w >> 8), p[6] = static_cast<char>(w >> 16);
  return PointerGetDatum(k);
}

// The entry of key at entry's place, in the current memory context.
GISTENTRY *newentry(const GISTENTRY *entry, Datum key)
{
  GISTENTRY *r = static_cast<GISTENTRY *>(palloc(sizeof(GISTENTRY)));
  gistentryinit(*r, key, entry->rel, entry->page, entry->offset, false);
  return r;
}

bool coverslabel(const Locus &k, Label x)
{
  return compare(k.lo, x) <= 0 && compare(x, k.hi) <= 0;
}

// The span of the entries of label x below k, when x is one of k's two
// end labels; null otherwise.
const Iint *spanof(const Locus &k, Label x)
{
  return equal(x, k.lo) ? &k.lospan : equal(x, k.hi) ? &k.hispan : nullptr;
}

// The span to test below k for label x, which k covers: its own one for
// an end label, the whole span for a label between them.
const Iint &labelspan(const Locus &k, Label x)
{
  const Iint *s = spanof(k, x);
  return s != nullptr ? *s : k.span;
}

// The union of the spans of label x below a and b, x being an end label
// of at least one of them.
Iint endspan(const Locus &a, const Locus &b, Label x)
{
  const Iint *s = spanof(a, x), *t = spanof(b, x);
  return s == nullptr ? iintunion(t, t) : t == nullptr ? iintunion(s, s) : iintunion(s, t);
}

Locus widen(const Locus &k, const Locus &by)
{
  Locus r{iintunion(&k.span, &by.span),
          compare(by.lo, k.lo) < 0 ? by.lo : k.lo,
          compare(by.hi, k.hi) > 0 ? by.hi : k.hi,
          {},
          {}};
  r.lospan = endspan(k, by, r.lo);
  r.hispan = endspan(k, by, r.hi);
  return r;
}

// The order of the sorted build and of splits: label, then low, then high.
int comparelocus(const Locus &a, const Locus &b)
{
  int c = compare(a.lo, b.lo);
  if (c != 0)
    return c;
  if (a.span.low != b.span.low)
    return a.span.low < b.span.low ? -1 : 1;
  return (a.span.high > b.span.high) - (a.span.high < b.span.high);
}

int comparedatums(Datum a, Datum b, SortSupport)
{
  return comparelocus(readlocus(a), readlocus(b));
}

// Abbreviations: 2 bits for the label's run against a prefix (0 below the
// labels that start with it, 1 with it, 2 above), 4 bytes of the label
// after the prefix, padded with zeros, 1 bit set when the label goes on
// past them, then, for a label held whole, the top 29 bits of low biased
// to unsigned. Labels held whole are told apart exactly; those that go on
// all get 0 below the bit, so that ties between them go to the full
// comparison. The prefix is the first label's part before its first
// digit ("chr" of "chr1"), fixed when the first value is converted.
constexpr uint32 ABBREVIATED = 4;

Label *abbreviationprefix(SortSupport ssup, Label first)
{
  if (ssup->ssup_extra == nullptr) {
    uint32 n = 0;
    while (n < first.length && !(first.data[n] >= '0' && first.data[n] <= '9'))
      n++;
    char *copy = static_cast<char *>(MemoryContextAlloc(ssup->ssup_cxt, n + 1));
    memcpy(copy, first.data, n);
    Label *prefix = static_cast<Label *>(MemoryContextAlloc(ssup->ssup_cxt, sizeof(Label)));
    *prefix = Label{copy, n};
    ssup->ssup_extra = prefix;
  }
  return static_cast<Label *>(ssup->ssup_extra);
}

Datum abbreviate(Datum original, SortSupport ssup)
{
  Locus v = readlocus(original);
  Label x = v.lo;
  Label p = *abbreviationprefix(ssup, x);
  uint64 run = 1;
  if (x.length < p.length || memcmp(x.data, p.data, p.length) != 0)
    run = compare(x, p) < 0 ? 0 : 2;
  else
    x = Label{x.data + p.length, x.length - p.length};
  uint64 a = run;
  for (uint32 i = 0; i < ABBREVIATED; i++)
    a = (a << 8) | (i < x.length ? static_cast<uint8>(x.data[i]) : 0);
  bool goeson = x.length > ABBREVIATED;
  uint64 low = static_cast<uint32>(v.span.low) ^ UINT32_C(0x80000000);
  a = (a << 1) | goeson;
  return UInt64GetDatum((a << 29) | (goeson ? 0 : low >> 3));
}

bool neverabort(int, SortSupport)
{
  return false;
}

// Separation of spans when the key may hold the query's label; infinity
// otherwise.
float8 distance(const Locus &key, const Locus &q, bool leaf)
{
  bool label = leaf ? equal(key.lo, q.lo) : coverslabel(key, q.lo);
  return label ? static_cast<float8>(separation(leaf ? &key.span : &labelspan(key, q.lo), &q.span))
               : get_float8_infinity();
}

// Whether spans answer the strategy; at inner keys whether some span
// below may.
[[gnu::always_inline]] inline bool spantest(const Iint &key, const Iint &q, StrategyNumber strategy,
                                            bool leaf)
{
  switch (strategy) {
  case RTOverlapStrategyNumber:
    return overlaps(&key, &q);
  case RTContainsStrategyNumber:
    return contains(&key, &q);
  case RTContainedByStrategyNumber:
    return leaf ? contains(&q, &key) : overlaps(&key, &q);
  default:
    return false;
  }
}

// Entries 1..n-1 of the vector in the order of comparelocus.
int *sortedentries(const GistEntryVector *entryvec, Locus *keys)
{
  int m = entryvec->n - 1;
  int *order = static_cast<int *>(palloc(m * sizeof(int)));
  for (int i = 0; i < m; i++) {
    order[i] = i + 1;
    keys[i + 1] = readlocus(entryvec->vector[i + 1].key);
  }
  auto before = [keys](int a, int b) { return comparelocus(keys[a], keys[b]) < 0; };
  if (!std::is_sorted(order, order + m, before))
    std::sort(order, order + m, before);
  return order;
}

// Where m entries in order split: at the change of label nearest the
// middle when one lies in the middle half, else at the middle.
int splitpoint(const Locus *keys, const int *order, int m)
{
  for (int d = 0; d <= m / 4; d++)
    for (int i : {m / 2 - d, m / 2 + d})
      if (i > 0 && i < m && !equal(keys[order[i - 1]].lo, keys[order[i]].lo))
        return i;
  return m / 2;
}

Locus keyunion(const Locus *keys, const int *order, int first, int last)
{
  Locus k = keys[order[first]];
  for (int i = first + 1; i < last; i++)
    k = widen(k, keys[order[i]]);
  return k;
}

} // namespace

extern "C" Datum iint_in(PG_FUNCTION_ARGS);
extern "C" Datum iint_out(PG_FUNCTION_ARGS);

// A locus of a label and a span.
SQL_FUNCTION_INFO(locus)
extern "C" Datum locus(PG_FUNCTION_ARGS)
{
  Label l = bytes(PG_GETARG_DATUM(0));
  if (memchr(l.data, KEY_RANGE, l.length) != nullptr)
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("invalid label for a locus"),
                    errdetail("A label cannot hold a zero byte.")));
  PG_RETURN_DATUM(makelocus(onelabel(*iintarg(fcinfo, 1), l)));
}

// Text input: label:(low,high), the label everything before the last
// colon, the span as int_interval reads it.
SQL_FUNCTION_INFO(locus_in)
extern "C" Datum locus_in(PG_FUNCTION_ARGS)
{
  const char *text = PG_GETARG_CSTRING(0);
  const char *colon = strrchr(text, ':');
  if (colon == nullptr)
    ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
                    errmsg("invalid input syntax for type locus: \"%s\"", text),
                    errdetail("A locus is written label:(low,high).")));
  Datum span = DirectFunctionCall1(iint_in, CStringGetDatum(colon + 1));
  Label l{text, static_cast<uint32>(colon - text)};
  PG_RETURN_DATUM(makelocus(onelabel(*DatumGetIint(span), l)));
}

// Text output: the label, a colon and the span as int_interval writes it.
SQL_FUNCTION_INFO(locus_out)
extern "C" Datum locus_out(PG_FUNCTION_ARGS)
{
  Locus v = readlocus(PG_GETARG_DATUM(0));
  Datum span = DirectFunctionCall1(iint_out, PointerGetDatum(&v.span));
  StringInfoData s;
  initStringInfo(&s);
  appendBinaryStringInfo(&s, v.lo.data, static_cast<int>(v.lo.length));
  appendStringInfo(&s, ":%s", DatumGetCString(span));
  PG_RETURN_CSTRING(s.data);
}

// Binary output: low and high as big-endian 32-bit integers, then the
// label's bytes in the client's encoding.
SQL_FUNCTION_INFO(locus_send)
extern "C" Datum locus_send(PG_FUNCTION_ARGS)
{
  Locus v = readlocus(PG_GETARG_DATUM(0));
  StringInfoData msg;
  pq_begintypsend(&msg);
  pq_sendint32(&msg, v.span.low);
  pq_sendint32(&msg, v.span.high);
  pq_sendtext(&msg, v.lo.data, static_cast<int>(v.lo.length));
  PG_RETURN_BYTEA_P(pq_endtypsend(&msg));
}

// Binary input, as locus_send writes it.
SQL_FUNCTION_INFO(locus_recv)
extern "C" Datum locus_recv(PG_FUNCTION_ARGS)
{
  StringInfo msg = reinterpret_cast<StringInfo>(PG_GETARG_POINTER(0));
  int left = msg->len - msg->cursor;
  if (left < static_cast<int>(SPAN_BYTES))
    ereport(ERROR, (errcode(ERRCODE_INVALID_BINARY_REPRESENTATION),
                    errmsg("invalid binary representation of locus"),
                    errdetail("A locus starts with 8 bytes of span; %d bytes given.", left)));
  Iint span;
  span.low = static_cast<int32>(pq_getmsgint(msg, 4));
  span.high = static_cast<int32>(pq_getmsgint(msg, 4));
  int length;
  char *text = pq_getmsgtext(msg, left - static_cast<int>(SPAN_BYTES), &length);
  Label l{text, static_cast<uint32>(length)};
  if (memchr(l.data, KEY_RANGE, l.length) != nullptr)
    ereport(ERROR, (errcode(ERRCODE_INVALID_BINARY_REPRESENTATION),
                    errmsg("invalid binary representation of locus"),
                    errdetail("A label cannot hold a zero byte.")));
  PG_RETURN_DATUM(makelocus(onelabel(span, l)));
}

// Same label and overlapping spans.
SQL_FUNCTION_INFO(locus_overlaps)
extern "C" Datum locus_overlaps(PG_FUNCTION_ARGS)
{
  Locus a = readlocus(PG_GETARG_DATUM(0)), b = readlocus(PG_GETARG_DATUM(1));
  PG_RETURN_BOOL(overlaps(&a.span, &b.span) && equal(a.lo, b.lo));
}

// Same label and the first span holds the second.
SQL_FUNCTION_INFO(locus_contains)
extern "C" Datum locus_contains(PG_FUNCTION_ARGS)
{
  Locus a = readlocus(PG_GETARG_DATUM(0)), b = readlocus(PG_GETARG_DATUM(1));
  PG_RETURN_BOOL(contains(&a.span, &b.span) && equal(a.lo, b.lo));
}

// Same label and the second span holds the first.
SQL_FUNCTION_INFO(locus_contained)
extern "C" Datum locus_contained(PG_FUNCTION_ARGS)
{
  Locus a = readlocus(PG_GETARG_DATUM(0)), b = readlocus(PG_GETARG_DATUM(1));
  PG_RETURN_BOOL(contains(&b.span, &a.span) && equal(a.lo, b.lo));
}

// Separation of the spans on one label; infinity between labels.
SQL_FUNCTION_INFO(locus_distance)
extern "C" Datum locus_distance(PG_FUNCTION_ARGS)
{
  Locus a = readlocus(PG_GETARG_DATUM(0)), b = readlocus(PG_GETARG_DATUM(1));
  PG_RETURN_FLOAT8(distance(a, b, true));
}

namespace {

// Whether a key that is not compact may answer the query for span and
// label; leaf tests are exact. The span is tested first: within one
// label's subtree it decides alone.
[[gnu::noinline]] bool keyconsistent(const GISTENTRY *entry, Iint span, Label label,
                                     StrategyNumber strategy)
{
  if (GIST_LEAF(entry)) {
    Locus k = readleaf(bytes(entry->key));
    return spantest(k.span, span, strategy, true) && equal(k.lo, label);
  }
  Locus k = readlocus(bytes(entry->key));
  return spantest(k.span, span, strategy, false) && coverslabel(k, label) &&
         spantest(labelspan(k, label), span, strategy, false);
}

} // namespace

// Whether the entry may answer the query. Only leaves hold compact keys,
// and they take most of the calls: tested here, without reading the page.
SQL_FUNCTION_INFO(g_locus_consistent)
extern "C" Datum g_locus_consistent(PG_FUNCTION_ARGS)
{
  const GISTENTRY *entry = reinterpret_cast<const GISTENTRY *>(PG_GETARG_POINTER(0));
  StrategyNumber strategy = static_cast<StrategyNumber>(PG_GETARG_UINT16(2));
  bool *recheck = reinterpret_cast<bool *>(PG_GETARG_POINTER(4));
  *recheck = false;
  Label query = bytes(PG_GETARG_DATUM(1));
  Iint span = readspan(query.data);
  Label label{query.data + SPAN_BYTES, query.length - SPAN_BYTES};
  const char *key = DatumGetPointer(entry->key);
  if (!(VARATT_IS_1B(key) && VARSIZE_1B(key) == VARHDRSZ_SHORT + COMPACT_BYTES))
    PG_RETURN_BOOL(keyconsistent(entry, span, label, strategy));
  Locus k = readcompact(key + VARHDRSZ_SHORT);
  PG_RETURN_BOOL(spantest(k.span, span, strategy, true) && equal(k.lo, label));
}

SQL_FUNCTION_INFO(g_locus_distance)
extern "C" Datum g_locus_distance(PG_FUNCTION_ARGS)
{
  const GISTENTRY *entry = reinterpret_cast<const GISTENTRY *>(PG_GETARG_POINTER(0));
  bool *recheck = reinterpret_cast<bool *>(PG_GETARG_POINTER(4));
  *recheck = false;
  PG_RETURN_FLOAT8(
      distance(readlocus(entry->key), readlocus(PG_GETARG_DATUM(1)), GIST_LEAF(entry)));
}

// Leaf values of a common chromosome name and a short forward span take
// the compact form; other keys stay as they are.
SQL_FUNCTION_INFO(g_locus_compress)
extern "C" Datum g_locus_compress(PG_FUNCTION_ARGS)
{
  GISTENTRY *entry = reinterpret_cast<GISTENTRY *>(PG_GETARG_POINTER(0));
  Datum compact = entry->leafkey ? makecompact(readlocus(entry->key)) : 0;
  PG_RETURN_POINTER(compact == 0 ? entry : newentry(entry, compact));
}

// The value of a leaf key, for index-only scans.
SQL_FUNCTION_INFO(g_locus_fetch)
extern "C" Datum g_locus_fetch(PG_FUNCTION_ARGS)
{
  GISTENTRY *entry = reinterpret_cast<GISTENTRY *>(PG_GETARG_POINTER(0));
  Label key = bytes(entry->key);
  if (key.length != COMPACT_BYTES)
    PG_RETURN_POINTER(entry);
  PG_RETURN_POINTER(newentry(entry, makelocus(readcompact(key.data))));
}

SQL_FUNCTION_INFO(g_locus_union)
extern "C" Datum g_locus_union(PG_FUNCTION_ARGS)
{
  const GistEntryVector *entryvec = reinterpret_cast<const GistEntryVector *>(PG_GETARG_POINTER(0));
  Locus k = readlocus(entryvec->vector[0].key);
  for (int i = 1; i < entryvec->n; i++)
    k = widen(k, readlocus(entryvec->vector[i].key));
  PG_RETURN_DATUM(makelocus(k));
}

// A new entry of another label costs more than any growth of a span.
SQL_FUNCTION_INFO(g_locus_penalty)
extern "C" Datum g_locus_penalty(PG_FUNCTION_ARGS)
{
  const GISTENTRY *existing = reinterpret_cast<const GISTENTRY *>(PG_GETARG_POINTER(0));
  const GISTENTRY *added = reinterpret_cast<const GISTENTRY *>(PG_GETARG_POINTER(1));
  float *penalty = reinterpret_cast<float *>(PG_GETARG_POINTER(2));
  Locus e = readlocus(existing->key), a = readlocus(added->key);
  float growth =
      static_cast<float>(extent(iintunion(&e.span, &a.span)) - extent(iintunion(&e.span, &e.span)));
  *penalty = coverslabel(e, a.lo) ? growth : 1e10f + growth;
  PG_RETURN_POINTER(penalty);
}

// Entries in label and span order, split at a change of label near the
// middle, else at the middle.
SQL_FUNCTION_INFO(g_locus_picksplit)
extern "C" Datum g_locus_picksplit(PG_FUNCTION_ARGS)
{
  const GistEntryVector *entryvec = reinterpret_cast<const GistEntryVector *>(PG_GETARG_POINTER(0));
  GIST_SPLITVEC *v = reinterpret_cast<GIST_SPLITVEC *>(PG_GETARG_POINTER(1));
  int m = entryvec->n - 1;
  Locus *keys = static_cast<Locus *>(palloc(entryvec->n * sizeof(Locus)));
  int *order = sortedentries(entryvec, keys);
  int middle = splitpoint(keys, order, m);
  splitatmiddle(v, order, m, middle);
  v->spl_ldatum = makelocus(keyunion(keys, order, 0, middle));
  v->spl_rdatum = makelocus(keyunion(keys, order, middle, m));
  PG_RETURN_POINTER(v);
}

SQL_FUNCTION_INFO(g_locus_same)
extern "C" Datum g_locus_same(PG_FUNCTION_ARGS)
{
  Locus a = readlocus(PG_GETARG_DATUM(0)), b = readlocus(PG_GETARG_DATUM(1));
  bool *result = reinterpret_cast<bool *>(PG_GETARG_POINTER(2));
  *result = same(&a.span, &b.span) && equal(a.lo, b.lo) && equal(a.hi, b.hi) &&
            same(&a.lospan, &b.lospan) && same(&a.hispan, &b.hispan);
  PG_RETURN_POINTER(result);
}

// Sort order of the sorted build: label, then low, then high.
SQL_FUNCTION_INFO(g_locus_sortsupport)
extern "C" Datum g_locus_sortsupport(PG_FUNCTION_ARGS)
{
  SortSupport ssup = reinterpret_cast<SortSupport>(PG_GETARG_POINTER(0));
  ssup->comparator = comparedatums;
  if (ssup->abbreviate) {
    ssup->comparator = ssup_datum_unsigned_cmp;
    ssup->abbrev_converter = abbreviate;
    ssup->abbrev_abort = neverabort;
    ssup->abbrev_full_comparator = comparedatums;
  }
  PG_RETURN_VOID();
}
