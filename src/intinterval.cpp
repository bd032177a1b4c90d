// The int_interval type: closed ranges of 32-bit integers with text and
// binary I/O, ordering, positional predicates, GiST support and
// arithmetic. A value is 8 bytes, low then high, stored as in memory.
#include "intinterval.h"

#include <algorithm>

extern "C" {
#include "access/gist.h"
#include "access/stratnum.h"
#include "libpq/pqformat.h"
#include "utils/array.h"
#include "utils/builtins.h"
}

namespace {

// An interval value: every integer x with low <= x <= high. A value with
// low > high is legal and holds no integer.
struct Iint {
  int32 low;  // first integer of the range
  int32 high; // last integer of the range
};

// Longest text form, "( -2147483648 , -2147483648 )", and its NUL.
constexpr int IINT_TEXT_SIZE = 32;

const Iint *DatumGetIint(Datum d)
{
  return reinterpret_cast<const Iint *>(DatumGetPointer(d));
}

const Iint *arg_iint(FunctionCallInfo fcinfo, int n)
{
  return DatumGetIint(PG_GETARG_DATUM(n));
}

// A new interval in the current memory context.
Iint *new_iint(int32 low, int32 high)
{
  Iint *r = static_cast<Iint *>(palloc(sizeof(Iint)));
  r->low = low;
  r->high = high;
  return r;
}

// Raises "integer out of range" unless v fits in 32 bits.
int32 checked_int32(int64 v)
{
  if (v < PG_INT32_MIN || v > PG_INT32_MAX)
    ereport(ERROR, (errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE), errmsg("integer out of range")));
  return static_cast<int32>(v);
}

[[noreturn]] void invalid_syntax(const char *input)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
                  errmsg("invalid input syntax for int_interval: '%s'", input)));
}

bool is_space(char c)
{
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads a decimal integer with optional sign after white space, as the
// %d conversion does, and moves *s past it. A number outside 32 bits is
// refused rather than wrapped.
int32 read_bound(const char **s, const char *input)
{
  const char *p = *s;
  while (is_space(*p))
    p++;
  const char *start = p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    p++;
  if (*p < '0' || *p > '9')
    invalid_syntax(input);
  int64 magnitude = 0;
  for (; *p >= '0' && *p <= '9'; p++)
    magnitude = std::min<int64>(magnitude * 10 + (*p - '0'), INT64CONST(1) << 32);
  int64 value = negative ? -magnitude : magnitude;
  if (value < PG_INT32_MIN || value > PG_INT32_MAX)
    ereport(ERROR, (errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
                    errmsg("value \"%.*s\" is out of range for type integer",
                           static_cast<int>(p - start), start)));
  *s = p;
  return static_cast<int32>(value);
}

// Parses "(low,high)" with optional white space inside; whatever follows
// the second integer is ignored.
Iint *string2ii(const char *str)
{
  const char *s = str;
  if (*s++ != '(')
    invalid_syntax(str);
  int32 low = read_bound(&s, str);
  while (is_space(*s))
    s++;
  if (*s++ != ',')
    invalid_syntax(str);
  int32 high = read_bound(&s, str);
  return new_iint(low, high);
}

// Prints the text form into buf; returns its length.
int format_iint(const Iint *v, char (&buf)[IINT_TEXT_SIZE])
{
  return snprintf(buf, sizeof buf, "( %d , %d )", v->low, v->high);
}

// True when a sorts before b: by high, then by low.
bool before(const Iint *a, const Iint *b)
{
  return a->high < b->high || (a->high == b->high && a->low < b->low);
}

bool same(const Iint *a, const Iint *b)
{
  return a->low == b->low && a->high == b->high;
}

bool overlaps(const Iint *a, const Iint *b)
{
  return a->low <= b->high && a->high >= b->low;
}

bool contains(const Iint *a, const Iint *b)
{
  return a->low <= b->low && a->high >= b->high;
}

// Covering key of x and y, from their smallest to their largest bound.
// Taking both bounds of every key makes an inner key cover reversed
// intervals too, so the overlap test on it cannot miss a contained-by
// match; for keys with low <= high it is the usual covering interval.
Iint iint_union_op(const Iint *x, const Iint *y)
{
  return Iint{std::min({x->low, x->high, y->low, y->high}),
              std::max({x->low, x->high, y->low, y->high})};
}

// Extent high - low, in 64 bits so that wide keys do not wrap.
int64 extent(const Iint &k)
{
  return static_cast<int64>(k.high) - k.low;
}

bool leaf_consistent(const Iint *key, const Iint *query, StrategyNumber strategy)
{
  switch (strategy) {
  case RTOverlapStrategyNumber:
    return overlaps(key, query);
  case RTSameStrategyNumber:
    return same(key, query);
  case RTContainsStrategyNumber:
  case RTOldContainsStrategyNumber:
    return contains(key, query);
  case RTContainedByStrategyNumber:
  case RTOldContainedByStrategyNumber:
    return contains(query, key);
  default:
    return false;
  }
}

bool inner_consistent(const Iint *key, const Iint *query, StrategyNumber strategy)
{
  switch (strategy) {
  case RTOverlapStrategyNumber:
  case RTContainedByStrategyNumber:
  case RTOldContainedByStrategyNumber:
    return overlaps(key, query);
  case RTSameStrategyNumber:
  case RTContainsStrategyNumber:
  case RTOldContainsStrategyNumber:
    return contains(key, query);
  default:
    return false;
  }
}

// Seeds of a split: the pair among entries 1..n-2 whose covering key
// wastes most; entries 1 and 2 when no pair wastes anything.
void pick_seeds(const Iint *keys, int n, int *left, int *right)
{
  int64 best = 0;
  *left = 1;
  *right = 2;
  int m = n - 2;
  for (int i = 1; i < m; i++) {
    for (int j = i + 1; j <= m; j++) {
      int64 waste = extent(iint_union_op(&keys[i], &keys[j]));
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

} // namespace

/* ================ I/O and constructors ================ */

// Text input: "(low,high)".
SQL_FUNCTION_INFO(iint_in)
extern "C" Datum iint_in(PG_FUNCTION_ARGS)
{
  PG_RETURN_POINTER(string2ii(PG_GETARG_CSTRING(0)));
}

// Text output: "( low , high )".
SQL_FUNCTION_INFO(iint_out)
extern "C" Datum iint_out(PG_FUNCTION_ARGS)
{
  char buf[IINT_TEXT_SIZE];
  format_iint(arg_iint(fcinfo, 0), buf);
  PG_RETURN_CSTRING(pstrdup(buf));
}

// Binary input: low and high as big-endian 32-bit integers.
SQL_FUNCTION_INFO(iint_recv)
extern "C" Datum iint_recv(PG_FUNCTION_ARGS)
{
  StringInfo msg = reinterpret_cast<StringInfo>(PG_GETARG_POINTER(0));
  int32 low = static_cast<int32>(pq_getmsgint(msg, 4));
  int32 high = static_cast<int32>(pq_getmsgint(msg, 4));
  PG_RETURN_POINTER(new_iint(low, high));
}

// Binary output: low and high as big-endian 32-bit integers.
SQL_FUNCTION_INFO(iint_send)
extern "C" Datum iint_send(PG_FUNCTION_ARGS)
{
  const Iint *v = arg_iint(fcinfo, 0);
  StringInfoData msg;
  pq_begintypsend(&msg);
  pq_sendint32(&msg, v->low);
  pq_sendint32(&msg, v->high);
  PG_RETURN_BYTEA_P(pq_endtypsend(&msg));
}

// Cast from text, read as the text input reads a cstring.
SQL_FUNCTION_INFO(iint_textin)
extern "C" Datum iint_textin(PG_FUNCTION_ARGS)
{
  PG_RETURN_POINTER(string2ii(text_to_cstring(PG_GETARG_TEXT_PP(0))));
}

// Cast to text, the characters of the text output.
SQL_FUNCTION_INFO(iint_textout)
extern "C" Datum iint_textout(PG_FUNCTION_ARGS)
{
  char buf[IINT_TEXT_SIZE];
  int len = format_iint(arg_iint(fcinfo, 0), buf);
  PG_RETURN_TEXT_P(cstring_to_text_with_len(buf, len));
}

// The low bound.
SQL_FUNCTION_INFO(iint_low)
extern "C" Datum iint_low(PG_FUNCTION_ARGS)
{
  PG_RETURN_INT32(arg_iint(fcinfo, 0)->low);
}

// The high bound.
SQL_FUNCTION_INFO(iint_high)
extern "C" Datum iint_high(PG_FUNCTION_ARGS)
{
  PG_RETURN_INT32(arg_iint(fcinfo, 0)->high);
}

// The interval (x, x) of one integer.
SQL_FUNCTION_INFO(integer_to_iint)
extern "C" Datum integer_to_iint(PG_FUNCTION_ARGS)
{
  int32 x = PG_GETARG_INT32(0);
  PG_RETURN_POINTER(new_iint(x, x));
}

// The interval (a, b), bounds kept in the order given.
SQL_FUNCTION_INFO(intpair_to_iint)
extern "C" Datum intpair_to_iint(PG_FUNCTION_ARGS)
{
  PG_RETURN_POINTER(new_iint(PG_GETARG_INT32(0), PG_GETARG_INT32(1)));
}

/* ================ Predicates ================ */

// Three-way comparison by high, then low: the difference of the deciding
// bounds, saturated to 32 bits so that its sign is always right.
SQL_FUNCTION_INFO(iint_compare)
extern "C" Datum iint_compare(PG_FUNCTION_ARGS)
{
  const Iint *a = arg_iint(fcinfo, 0), *b = arg_iint(fcinfo, 1);
  int64 d = a->high != b->high ? static_cast<int64>(a->high) - b->high
                               : static_cast<int64>(a->low) - b->low;
  PG_RETURN_INT32(static_cast<int32>(std::clamp<int64>(d, PG_INT32_MIN, PG_INT32_MAX)));
}

// A sorts before B.
SQL_FUNCTION_INFO(iint_lt)
extern "C" Datum iint_lt(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(before(arg_iint(fcinfo, 0), arg_iint(fcinfo, 1)));
}

// A sorts before B or equals it.
SQL_FUNCTION_INFO(iint_le)
extern "C" Datum iint_le(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(!before(arg_iint(fcinfo, 1), arg_iint(fcinfo, 0)));
}

// A and B have equal bounds.
SQL_FUNCTION_INFO(iint_eq)
extern "C" Datum iint_eq(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(same(arg_iint(fcinfo, 0), arg_iint(fcinfo, 1)));
}

// A sorts after B or equals it.
SQL_FUNCTION_INFO(iint_ge)
extern "C" Datum iint_ge(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(!before(arg_iint(fcinfo, 0), arg_iint(fcinfo, 1)));
}

// A sorts after B.
SQL_FUNCTION_INFO(iint_gt)
extern "C" Datum iint_gt(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(before(arg_iint(fcinfo, 1), arg_iint(fcinfo, 0)));
}

// A ends before B begins.
SQL_FUNCTION_INFO(iint_left)
extern "C" Datum iint_left(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(arg_iint(fcinfo, 0)->high < arg_iint(fcinfo, 1)->low);
}

// A does not reach beyond the high end of B.
SQL_FUNCTION_INFO(iint_overleft)
extern "C" Datum iint_overleft(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(arg_iint(fcinfo, 0)->high <= arg_iint(fcinfo, 1)->high);
}

// A and B share at least one integer.
SQL_FUNCTION_INFO(iint_overlaps)
extern "C" Datum iint_overlaps(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(overlaps(arg_iint(fcinfo, 0), arg_iint(fcinfo, 1)));
}

// A does not reach below the low end of B.
SQL_FUNCTION_INFO(iint_overright)
extern "C" Datum iint_overright(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(arg_iint(fcinfo, 0)->low >= arg_iint(fcinfo, 1)->low);
}

// A begins after B ends.
SQL_FUNCTION_INFO(iint_right)
extern "C" Datum iint_right(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(arg_iint(fcinfo, 0)->low > arg_iint(fcinfo, 1)->high);
}

// A and B are the same interval.
SQL_FUNCTION_INFO(iint_same)
extern "C" Datum iint_same(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(same(arg_iint(fcinfo, 0), arg_iint(fcinfo, 1)));
}

// A contains B.
SQL_FUNCTION_INFO(iint_contains)
extern "C" Datum iint_contains(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(contains(arg_iint(fcinfo, 0), arg_iint(fcinfo, 1)));
}

// A is contained in B.
SQL_FUNCTION_INFO(iint_contained)
extern "C" Datum iint_contained(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(contains(arg_iint(fcinfo, 1), arg_iint(fcinfo, 0)));
}

/* ================ GiST support ================ */

// Whether the entry's key may satisfy the query under the strategy; the
// recheck flag is left as the server set it.
SQL_FUNCTION_INFO(g_iint_consistent)
extern "C" Datum g_iint_consistent(PG_FUNCTION_ARGS)
{
  const GISTENTRY *entry = reinterpret_cast<const GISTENTRY *>(PG_GETARG_POINTER(0));
  const Iint *query = arg_iint(fcinfo, 1);
  StrategyNumber strategy = static_cast<StrategyNumber>(PG_GETARG_UINT16(2));
  const Iint *key = DatumGetIint(entry->key);
  if (GIST_LEAF(entry))
    PG_RETURN_BOOL(leaf_consistent(key, query, strategy));
  PG_RETURN_BOOL(inner_consistent(key, query, strategy));
}

// Covering key of all entries of the vector.
SQL_FUNCTION_INFO(g_iint_union)
extern "C" Datum g_iint_union(PG_FUNCTION_ARGS)
{
  const GistEntryVector *entryvec = reinterpret_cast<const GistEntryVector *>(PG_GETARG_POINTER(0));
  const Iint *first = DatumGetIint(entryvec->vector[0].key);
  Iint *result = new_iint(first->low, first->high);
  for (int i = 1; i < entryvec->n; i++)
    *result = iint_union_op(DatumGetIint(entryvec->vector[i].key), result);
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
  *penalty = static_cast<float>(extent(iint_union_op(e, DatumGetIint(added->key))) -
                                extent(iint_union_op(e, e)));
  PG_RETURN_POINTER(penalty);
}

// Guttman's quadratic split: two seeds far apart, then each other entry
// to the side whose key grows less (ties to the right).
SQL_FUNCTION_INFO(g_iint_picksplit)
extern "C" Datum g_iint_picksplit(PG_FUNCTION_ARGS)
{
  const GistEntryVector *entryvec = reinterpret_cast<const GistEntryVector *>(PG_GETARG_POINTER(0));
  GIST_SPLITVEC *v = reinterpret_cast<GIST_SPLITVEC *>(PG_GETARG_POINTER(1));
  int n = entryvec->n;
  Iint *keys = static_cast<Iint *>(palloc(n * sizeof(Iint)));
  for (int i = 1; i < n; i++) {
    const Iint *k = DatumGetIint(entryvec->vector[i].key);
    keys[i] = iint_union_op(k, k);
  }
  int seed_left, seed_right;
  pick_seeds(keys, n, &seed_left, &seed_right);

  v->spl_left = static_cast<OffsetNumber *>(palloc(n * sizeof(OffsetNumber)));
  v->spl_right = static_cast<OffsetNumber *>(palloc(n * sizeof(OffsetNumber)));
  v->spl_nleft = v->spl_nright = 0;
  Iint *left = new_iint(keys[seed_left].low, keys[seed_left].high);
  Iint *right = new_iint(keys[seed_right].low, keys[seed_right].high);
  for (int i = 1; i < n; i++) {
    Iint cl = iint_union_op(&keys[i], left), cr = iint_union_op(&keys[i], right);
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
  v->spl_left[v->spl_nleft] = FirstOffsetNumber;
  v->spl_right[v->spl_nright] = FirstOffsetNumber;
  v->spl_ldatum = PointerGetDatum(left);
  v->spl_rdatum = PointerGetDatum(right);
  PG_RETURN_POINTER(v);
}

// Whether two keys are equal, stored through the third argument.
SQL_FUNCTION_INFO(g_iint_same)
extern "C" Datum g_iint_same(PG_FUNCTION_ARGS)
{
  bool *result = reinterpret_cast<bool *>(PG_GETARG_POINTER(2));
  *result = same(arg_iint(fcinfo, 0), arg_iint(fcinfo, 1));
  PG_RETURN_POINTER(result);
}

/* ================ Arithmetic ================ */

// |A.low - B.low|.
SQL_FUNCTION_INFO(iint_distance_low)
extern "C" Datum iint_distance_low(PG_FUNCTION_ARGS)
{
  int64 d = static_cast<int64>(arg_iint(fcinfo, 0)->low) - arg_iint(fcinfo, 1)->low;
  PG_RETURN_INT32(checked_int32(d < 0 ? -d : d));
}

// |A.high - B.high|.
SQL_FUNCTION_INFO(iint_distance_high)
extern "C" Datum iint_distance_high(PG_FUNCTION_ARGS)
{
  int64 d = static_cast<int64>(arg_iint(fcinfo, 0)->high) - arg_iint(fcinfo, 1)->high;
  PG_RETURN_INT32(checked_int32(d < 0 ? -d : d));
}

// Signed offset of A's centre from B's, truncated toward zero.
SQL_FUNCTION_INFO(iint_distance_center)
extern "C" Datum iint_distance_center(PG_FUNCTION_ARGS)
{
  const Iint *a = arg_iint(fcinfo, 0), *b = arg_iint(fcinfo, 1);
  int64 d = (static_cast<int64>(a->low) + a->high) - (static_cast<int64>(b->low) + b->high);
  PG_RETURN_INT32(checked_int32(d / 2));
}

// Gap between A and B: positive when disjoint, 0 when they share one end,
// minus the extent of their common part when they overlap.
SQL_FUNCTION_INFO(iint_distance)
extern "C" Datum iint_distance(PG_FUNCTION_ARGS)
{
  const Iint *a = arg_iint(fcinfo, 0), *b = arg_iint(fcinfo, 1);
  int64 d = static_cast<int64>(std::max(a->low, b->low)) - std::min(a->high, b->high);
  PG_RETURN_INT32(checked_int32(d));
}

// Number of integers in A; 0 when low > high.
SQL_FUNCTION_INFO(iint_size)
extern "C" Datum iint_size(PG_FUNCTION_ARGS)
{
  const Iint *a = arg_iint(fcinfo, 0);
  PG_RETURN_INT32(a->low > a->high ? 0 : checked_int32(extent(*a) + 1));
}

// A and B joined into one interval; NULL when they are disjoint.
SQL_FUNCTION_INFO(iint_join)
extern "C" Datum iint_join(PG_FUNCTION_ARGS)
{
  const Iint *a = arg_iint(fcinfo, 0), *b = arg_iint(fcinfo, 1);
  if (!overlaps(a, b))
    PG_RETURN_NULL();
  PG_RETURN_POINTER(new_iint(std::min(a->low, b->low), std::max(a->high, b->high)));
}

// Common part of A and B; NULL when they are disjoint.
SQL_FUNCTION_INFO(iint_overlap)
extern "C" Datum iint_overlap(PG_FUNCTION_ARGS)
{
  const Iint *a = arg_iint(fcinfo, 0), *b = arg_iint(fcinfo, 1);
  if (!overlaps(a, b))
    PG_RETURN_NULL();
  PG_RETURN_POINTER(new_iint(std::max(a->low, b->low), std::min(a->high, b->high)));
}

// From the smaller low to the larger high, disjoint or not.
SQL_FUNCTION_INFO(iint_span)
extern "C" Datum iint_span(PG_FUNCTION_ARGS)
{
  const Iint *a = arg_iint(fcinfo, 0), *b = arg_iint(fcinfo, 1);
  PG_RETURN_POINTER(new_iint(std::min(a->low, b->low), std::max(a->high, b->high)));
}

namespace {

// A widened by d1 below and d2 above; NULL for a negative margin or when
// the low bound would fall below 0.
Datum widened(FunctionCallInfo fcinfo, const Iint *a, int32 d1, int32 d2)
{
  if (d1 < 0 || d2 < 0 || a->low < d1)
    PG_RETURN_NULL();
  PG_RETURN_POINTER(new_iint(a->low - d1, checked_int32(static_cast<int64>(a->high) + d2)));
}

} // namespace

// A widened by d on both sides.
SQL_FUNCTION_INFO(iint_buffer1)
extern "C" Datum iint_buffer1(PG_FUNCTION_ARGS)
{
  int32 d = PG_GETARG_INT32(1);
  return widened(fcinfo, arg_iint(fcinfo, 0), d, d);
}

// A widened by d1 below and d2 above.
SQL_FUNCTION_INFO(iint_buffer2)
extern "C" Datum iint_buffer2(PG_FUNCTION_ARGS)
{
  return widened(fcinfo, arg_iint(fcinfo, 0), PG_GETARG_INT32(1), PG_GETARG_INT32(2));
}

// ===================================================================
// Intervals made and read by other units
// ===================================================================

Datum iintdatum(int32 low, int32 high)
{
  return PointerGetDatum(new_iint(low, high));
}

Datum iintarray(Datum *intervals, int count, Oid elemtype)
{
  return PointerGetDatum(
      construct_array(intervals, count, elemtype, sizeof(Iint), false, TYPALIGN_INT));
}

void iintbounds(Datum interval, int32 *low, int32 *high)
{
  const Iint *a = DatumGetIint(interval);
  *low = a->low;
  *high = a->high;
}
