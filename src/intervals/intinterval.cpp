// The int_interval type: closed ranges of 32-bit integers with text and
// binary I/O, ordering, positional predicates, distances and
// arithmetic. A value is 8 bytes, low then high, stored as in memory.
// The GiST support is in intintervalgist.cpp.
#include "intervals/intinterval.h"

extern "C" {
#include "catalog/pg_type.h"
#include "libpq/pqformat.h"
#include "utils/array.h"
#include "utils/builtins.h"
#include "utils/rangetypes.h"
}

namespace {

// Longest text form, "( -2147483648 , -2147483648 )", and its NUL.
constexpr int IINT_TEXT_SIZE = 32;

// Raises "integer out of range" unless v fits in 32 bits.
int32 checkedint32(int64 v)
{
  if (v < PG_INT32_MIN || v > PG_INT32_MAX)
    ereport(ERROR, (errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE), errmsg("integer out of range")));
  return static_cast<int32>(v);
}

[[noreturn]] void invalidsyntax(const char *input)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
                  errmsg("invalid input syntax for int_interval: '%s'", input)));
}

bool isintervalspace(char c)
{
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads a decimal integer with optional sign after white space, as the
// %d conversion does, and moves *s past it. A number outside 32 bits is
// refused rather than wrapped.
int32 readbound(const char **s, const char *input)
{
  const char *p = *s;
  while (isintervalspace(*p))
    p++;
  const char *start = p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    p++;
  if (*p < '0' || *p > '9')
    invalidsyntax(input);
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
    invalidsyntax(str);
  int32 low = readbound(&s, str);
  while (isintervalspace(*s))
    s++;
  if (*s++ != ',')
    invalidsyntax(str);
  int32 high = readbound(&s, str);
  return newiint(low, high);
}

// Prints the text form into buf; returns its length.
int formatiint(const Iint *v, char (&buf)[IINT_TEXT_SIZE])
{
  return snprintf(buf, sizeof buf, "( %d , %d )", v->low, v->high);
}

// True when a sorts before b: by high, then by low.
bool before(const Iint *a, const Iint *b)
{
  return a->high < b->high || (a->high == b->high && a->low < b->low);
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
  formatiint(iintarg(fcinfo, 0), buf);
  PG_RETURN_CSTRING(pstrdup(buf));
}

// Binary input: low and high as big-endian 32-bit integers.
SQL_FUNCTION_INFO(iint_recv)
extern "C" Datum iint_recv(PG_FUNCTION_ARGS)
{
  StringInfo msg = reinterpret_cast<StringInfo>(PG_GETARG_POINTER(0));
  int32 low = static_cast<int32>(pq_getmsgint(msg, 4));
  int32 high = static_cast<int32>(pq_getmsgint(msg, 4));
  PG_RETURN_POINTER(newiint(low, high));
}

// Binary output: low and high as big-endian 32-bit integers.
SQL_FUNCTION_INFO(iint_send)
extern "C" Datum iint_send(PG_FUNCTION_ARGS)
{
  const Iint *v = iintarg(fcinfo, 0);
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
  int len = formatiint(iintarg(fcinfo, 0), buf);
  PG_RETURN_TEXT_P(cstring_to_text_with_len(buf, len));
}

// The low bound.
SQL_FUNCTION_INFO(iint_low)
extern "C" Datum iint_low(PG_FUNCTION_ARGS)
{
  PG_RETURN_INT32(iintarg(fcinfo, 0)->low);
}

// The high bound.
SQL_FUNCTION_INFO(iint_high)
extern "C" Datum iint_high(PG_FUNCTION_ARGS)
{
  PG_RETURN_INT32(iintarg(fcinfo, 0)->high);
}

// The interval (x, x) of one integer.
SQL_FUNCTION_INFO(integer_to_iint)
extern "C" Datum integer_to_iint(PG_FUNCTION_ARGS)
{
  int32 x = PG_GETARG_INT32(0);
  PG_RETURN_POINTER(newiint(x, x));
}

// The interval (a, b), bounds kept in the order given.
SQL_FUNCTION_INFO(intpair_to_iint)
extern "C" Datum intpair_to_iint(PG_FUNCTION_ARGS)
{
  PG_RETURN_POINTER(newiint(PG_GETARG_INT32(0), PG_GETARG_INT32(1)));
}

/* ================ Predicates ================ */

// Three-way comparison by high, then low: the difference of the deciding
// bounds, saturated to 32 bits so that its sign is always right.
SQL_FUNCTION_INFO(iint_compare)
extern "C" Datum iint_compare(PG_FUNCTION_ARGS)
{
  const Iint *a = iintarg(fcinfo, 0), *b = iintarg(fcinfo, 1);
  int64 d = a->high != b->high ? static_cast<int64>(a->high) - b->high
                               : static_cast<int64>(a->low) - b->low;
  PG_RETURN_INT32(static_cast<int32>(std::clamp<int64>(d, PG_INT32_MIN, PG_INT32_MAX)));
}

// A sorts before B.
SQL_FUNCTION_INFO(iint_lt)
extern "C" Datum iint_lt(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(before(iintarg(fcinfo, 0), iintarg(fcinfo, 1)));
}

// A sorts before B or equals it.
SQL_FUNCTION_INFO(iint_le)
extern "C" Datum iint_le(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(!before(iintarg(fcinfo, 1), iintarg(fcinfo, 0)));
}

// A and B have equal bounds.
SQL_FUNCTION_INFO(iint_eq)
extern "C" Datum iint_eq(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(same(iintarg(fcinfo, 0), iintarg(fcinfo, 1)));
}

// A sorts after B or equals it.
SQL_FUNCTION_INFO(iint_ge)
extern "C" Datum iint_ge(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(!before(iintarg(fcinfo, 0), iintarg(fcinfo, 1)));
}

// A sorts after B.
SQL_FUNCTION_INFO(iint_gt)
extern "C" Datum iint_gt(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(before(iintarg(fcinfo, 1), iintarg(fcinfo, 0)));
}

// A ends before B begins.
SQL_FUNCTION_INFO(iint_left)
extern "C" Datum iint_left(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(iintarg(fcinfo, 0)->high < iintarg(fcinfo, 1)->low);
}

// A does not reach beyond the high end of B.
SQL_FUNCTION_INFO(iint_overleft)
extern "C" Datum iint_overleft(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(iintarg(fcinfo, 0)->high <= iintarg(fcinfo, 1)->high);
}

// A and B share at least one integer.
SQL_FUNCTION_INFO(iint_overlaps)
extern "C" Datum iint_overlaps(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(overlaps(iintarg(fcinfo, 0), iintarg(fcinfo, 1)));
}

// A does not reach below the low end of B.
SQL_FUNCTION_INFO(iint_overright)
extern "C" Datum iint_overright(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(iintarg(fcinfo, 0)->low >= iintarg(fcinfo, 1)->low);
}

// A begins after B ends.
SQL_FUNCTION_INFO(iint_right)
extern "C" Datum iint_right(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(iintarg(fcinfo, 0)->low > iintarg(fcinfo, 1)->high);
}

// A and B are the same interval.
SQL_FUNCTION_INFO(iint_same)
extern "C" Datum iint_same(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(same(iintarg(fcinfo, 0), iintarg(fcinfo, 1)));
}

// A contains B.
SQL_FUNCTION_INFO(iint_contains)
extern "C" Datum iint_contains(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(contains(iintarg(fcinfo, 0), iintarg(fcinfo, 1)));
}

// A is contained in B.
SQL_FUNCTION_INFO(iint_contained)
extern "C" Datum iint_contained(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(contains(iintarg(fcinfo, 1), iintarg(fcinfo, 0)));
}

// A holds the integer X.
SQL_FUNCTION_INFO(iint_contains_int)
extern "C" Datum iint_contains_int(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(holds(iintarg(fcinfo, 0), PG_GETARG_INT32(1)));
}

// The integer X lies in A.
SQL_FUNCTION_INFO(int_contained_iint)
extern "C" Datum int_contained_iint(PG_FUNCTION_ARGS)
{
  PG_RETURN_BOOL(holds(iintarg(fcinfo, 1), PG_GETARG_INT32(0)));
}

/* ================ Arithmetic ================ */

// Distance of A to B, 0 when they overlap: the <-> operator.
SQL_FUNCTION_INFO(iint_separation)
extern "C" Datum iint_separation(PG_FUNCTION_ARGS)
{
  PG_RETURN_INT64(separation(iintarg(fcinfo, 0), iintarg(fcinfo, 1)));
}

// Distance of A to the integer X, 0 when A holds X.
SQL_FUNCTION_INFO(iint_separation_int)
extern "C" Datum iint_separation_int(PG_FUNCTION_ARGS)
{
  int32 x = PG_GETARG_INT32(1);
  Iint point{x, x};
  PG_RETURN_INT64(separation(iintarg(fcinfo, 0), &point));
}

// Distance of the integer X to A, 0 when A holds X.
SQL_FUNCTION_INFO(int_separation_iint)
extern "C" Datum int_separation_iint(PG_FUNCTION_ARGS)
{
  int32 x = PG_GETARG_INT32(0);
  Iint point{x, x};
  PG_RETURN_INT64(separation(iintarg(fcinfo, 1), &point));
}

// |A.low - B.low|.
SQL_FUNCTION_INFO(iint_distance_low)
extern "C" Datum iint_distance_low(PG_FUNCTION_ARGS)
{
  int64 d = static_cast<int64>(iintarg(fcinfo, 0)->low) - iintarg(fcinfo, 1)->low;
  PG_RETURN_INT32(checkedint32(d < 0 ? -d : d));
}

// |A.high - B.high|.
SQL_FUNCTION_INFO(iint_distance_high)
extern "C" Datum iint_distance_high(PG_FUNCTION_ARGS)
{
  int64 d = static_cast<int64>(iintarg(fcinfo, 0)->high) - iintarg(fcinfo, 1)->high;
  PG_RETURN_INT32(checkedint32(d < 0 ? -d : d));
}

// Signed offset of A's centre from B's, truncated toward zero.
SQL_FUNCTION_INFO(iint_distance_center)
extern "C" Datum iint_distance_center(PG_FUNCTION_ARGS)
{
  const Iint *a = iintarg(fcinfo, 0), *b = iintarg(fcinfo, 1);
  int64 d = (static_cast<int64>(a->low) + a->high) - (static_cast<int64>(b->low) + b->high);
  PG_RETURN_INT32(checkedint32(d / 2));
}

// Gap between A and B: positive when disjoint, 0 when they share one end,
// minus the extent of their common part when they overlap.
SQL_FUNCTION_INFO(iint_distance)
extern "C" Datum iint_distance(PG_FUNCTION_ARGS)
{
  const Iint *a = iintarg(fcinfo, 0), *b = iintarg(fcinfo, 1);
  int64 d = static_cast<int64>(std::max(a->low, b->low)) - std::min(a->high, b->high);
  PG_RETURN_INT32(checkedint32(d));
}

// Number of integers in A; 0 when low > high.
SQL_FUNCTION_INFO(iint_size)
extern "C" Datum iint_size(PG_FUNCTION_ARGS)
{
  const Iint *a = iintarg(fcinfo, 0);
  PG_RETURN_INT32(a->low > a->high ? 0 : checkedint32(extent(*a) + 1));
}

// A and B joined into one interval; NULL when they are disjoint.
SQL_FUNCTION_INFO(iint_join)
extern "C" Datum iint_join(PG_FUNCTION_ARGS)
{
  const Iint *a = iintarg(fcinfo, 0), *b = iintarg(fcinfo, 1);
  if (!overlaps(a, b))
    PG_RETURN_NULL();
  PG_RETURN_POINTER(newiint(std::min(a->low, b->low), std::max(a->high, b->high)));
}

// Common part of A and B; NULL when they are disjoint.
SQL_FUNCTION_INFO(iint_overlap)
extern "C" Datum iint_overlap(PG_FUNCTION_ARGS)
{
  const Iint *a = iintarg(fcinfo, 0), *b = iintarg(fcinfo, 1);
  if (!overlaps(a, b))
    PG_RETURN_NULL();
  PG_RETURN_POINTER(newiint(std::max(a->low, b->low), std::min(a->high, b->high)));
}

// From the smaller low to the larger high, disjoint or not.
SQL_FUNCTION_INFO(iint_span)
extern "C" Datum iint_span(PG_FUNCTION_ARGS)
{
  const Iint *a = iintarg(fcinfo, 0), *b = iintarg(fcinfo, 1);
  PG_RETURN_POINTER(newiint(std::min(a->low, b->low), std::max(a->high, b->high)));
}

namespace {

// A widened by d1 below and d2 above; NULL for a negative margin or when
// the low bound would fall below 0.
Datum widened(FunctionCallInfo fcinfo, const Iint *a, int32 d1, int32 d2)
{
  if (d1 < 0 || d2 < 0 || a->low < d1)
    PG_RETURN_NULL();
  PG_RETURN_POINTER(newiint(a->low - d1, checkedint32(static_cast<int64>(a->high) + d2)));
}

} // namespace

// A widened by d on both sides.
SQL_FUNCTION_INFO(iint_buffer1)
extern "C" Datum iint_buffer1(PG_FUNCTION_ARGS)
{
  int32 d = PG_GETARG_INT32(1);
  return widened(fcinfo, iintarg(fcinfo, 0), d, d);
}

// A widened by d1 below and d2 above.
SQL_FUNCTION_INFO(iint_buffer2)
extern "C" Datum iint_buffer2(PG_FUNCTION_ARGS)
{
  return widened(fcinfo, iintarg(fcinfo, 0), PG_GETARG_INT32(1), PG_GETARG_INT32(2));
}

/* ================ Casts with int4range ================ */

namespace {

// The integer a bound of a canonical or closed int4range names as the
// interval's own bound: the bound itself when inclusive, the next
// integer inward when exclusive.
int32 closedbound(const RangeBound &b)
{
  int64 v = DatumGetInt32(b.val);
  return checkedint32(b.inclusive ? v : (b.lower ? v + 1 : v - 1));
}

} // namespace

// The int4range [low, high + 1) of the same integers; the empty range
// for a reversed interval, which holds none.
SQL_FUNCTION_INFO(iint_to_int4range)
extern "C" Datum iint_to_int4range(PG_FUNCTION_ARGS)
{
  const Iint *a = iintarg(fcinfo, 0);
  TypeCacheEntry *typcache = range_get_typcache(fcinfo, INT4RANGEOID);
  if (a->low > a->high)
    PG_RETURN_RANGE_P(make_empty_range(typcache));
  if (a->high == PG_INT32_MAX)
    ereport(ERROR, (errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE), errmsg("integer out of range"),
                    errdetail("The interval ( %d , %d ) ends at 2147483647; an int4range "
                              "stores the integer after its last one.",
                              a->low, a->high)));
  RangeBound lower{Int32GetDatum(a->low), false, true, true};
  RangeBound upper{Int32GetDatum(a->high + 1), false, false, false};
  PG_RETURN_RANGE_P(make_range(typcache, &lower, &upper, false));
}

// The interval of the integers of a bounded, non-empty int4range: (lower,
// upper - 1) for its canonical form.
SQL_FUNCTION_INFO(int4range_to_iint)
extern "C" Datum int4range_to_iint(PG_FUNCTION_ARGS)
{
  const RangeType *r = PG_GETARG_RANGE_P(0);
  TypeCacheEntry *typcache = range_get_typcache(fcinfo, RangeTypeGetOid(r));
  RangeBound lower, upper;
  bool empty;
  range_deserialize(typcache, r, &lower, &upper, &empty);
  if (empty)
    ereport(
        ERROR,
        (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("an empty range has no int_interval"),
         errdetail(
             "The range holds no integer, so it has no first and last one to take as bounds.")));
  if (lower.infinite || upper.infinite)
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                    errmsg("an unbounded range has no int_interval"),
                    errdetail("The range has no %s bound.", lower.infinite ? "lower" : "upper")));
  PG_RETURN_POINTER(newiint(closedbound(lower), closedbound(upper)));
}

// ===================================================================
// Interval arrays made by other units
// ===================================================================

Datum iintarray(Datum *intervals, int count, Oid elemtype)
{
  return PointerGetDatum(
      construct_array(intervals, count, elemtype, sizeof(Iint), false, TYPALIGN_INT));
}
