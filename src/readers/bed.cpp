// bed_records and to_bed: BED files (3 to 12 columns) as rows whose
// ranges are 1-based closed int_interval values, and such rows back as
// BED's 0-based half-open columns. [start, end) in BED is (start + 1, end)
// here, exactly: an empty BED range start = end is the empty (start + 1,
// start), which int_interval holds.
#include "intervals/intinterval.h"
#include "readers/textinput.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "access/htup_details.h"
#include "utils/builtins.h"
#include "utils/lsyscache.h"
}

namespace {

constexpr const char *BED = "BED";
constexpr int MAXCOLUMNS = 12;
constexpr int ROWCOLUMNS = 8;

// Whether the len bytes at start read as a line BED skips: a track or
// browser line, or a comment.
bool isheader(const char *start, int len)
{
  auto word = [&](const char *w) {
    int n = int(strlen(w));
    return len >= n && memcmp(start, w, size_t(n)) == 0 &&
           (len == n || start[n] == ' ' || start[n] == '\t');
  };
  return (len > 0 && start[0] == '#') || word("track") || word("browser");
}

// Splits line into fields, at most MAXCOLUMNS + 1 of them, and returns
// their number. A line holding a tab is split at every tab, so a name may
// hold spaces; one without a tab at runs of spaces, as older files are
// written. Trailing spaces and tabs do not count.
int splitline(const Line *line, Line *fields)
{
  const char *p = line->start, *end = line->start + line->len;
  while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
    end--;
  char separator = memchr(p, '\t', size_t(end - p)) != nullptr ? '\t' : ' ';
  int n = 0;
  for (;;) {
    while (separator == ' ' && p < end && *p == ' ')
      p++;
    const char *stop = static_cast<const char *>(memchr(p, separator, size_t(end - p)));
    stop = stop != nullptr ? stop : end;
    fields[n++] = Line{p, int(stop - p)};
    if (stop == end || n > MAXCOLUMNS)
      return n;
    p = stop + 1;
  }
}

// The whole number from 0 to PG_INT32_MAX that field holds.
int32 wholenumber(const Line *field, const char *what, int64 lineno)
{
  int64 v = 0;
  bool ok = field->len > 0;
  for (int k = 0; ok && k < field->len; k++) {
    char c = field->start[k];
    ok = c >= '0' && c <= '9' && (v = v * 10 + (c - '0')) <= PG_INT32_MAX;
  }
  if (!ok)
    inputerror(BED, lineno, "The %s \"%.*s\" is not a whole number from 0 to 2147483647.", what,
               field->len, field->start);
  return int32(v);
}

// The int_interval (start + 1, end) of the BED range [start, end) of
// what; end is at most PG_INT32_MAX.
Iint closedrange(int64 start, int64 end, const char *what, int64 lineno)
{
  if (start > end)
    inputerror(BED, lineno, "The %s starts at %lld, after its end %lld.", what,
               static_cast<long long>(start), static_cast<long long>(end));
  if (start >= PG_INT32_MAX)
    inputerror(BED, lineno, "The %s starts at %lld; int_interval holds starts up to 2147483646.",
               what, static_cast<long long>(start));
  return Iint{int32(start + 1), int32(end)};
}

// The range of the start and end columns of what.
Iint rangecolumns(const Line *start, const Line *end, const char *startname, const char *endname,
                  const char *what, int64 lineno)
{
  return closedrange(wholenumber(start, startname, lineno), wholenumber(end, endname, lineno), what,
                     lineno);
}

// The score column: a finite number, or NULL for '.'.
bool score(const Line *field, int64 lineno, Datum *value)
{
  if (field->len == 1 && field->start[0] == '.')
    return false;
  char *written = pnstrdup(field->start, field->len), *stop;
  double v = strtod(written, &stop);
  if (field->len == 0 || *stop != '\0' || !std::isfinite(v))
    inputerror(BED, lineno, "The score \"%s\" is not a number.", written);
  *value = Float8GetDatum(v);
  return true;
}

bool isstrand(const char *start, int len)
{
  return len == 1 && strchr("+-.", start[0]) != nullptr;
}

// The count numbers of the comma-separated list field (a trailing comma
// allowed, as UCSC's tools write one) into out.
void numberlist(const Line *field, const char *what, const char *entry, int32 count, int32 *out,
                int64 lineno)
{
  const char *p = field->start, *end = field->start + field->len;
  if (end > p && end[-1] == ',')
    end--;
  int items = 1;
  for (const char *c = p; c < end; c++)
    items += *c == ',';
  if (items != count)
    inputerror(BED, lineno, "The %s list holds %d number%s where the blockCount is %d.", what,
               items, items == 1 ? "" : "s", count);
  for (int k = 0; k < count; k++) {
    const char *c = static_cast<const char *>(memchr(p, ',', size_t(end - p)));
    Line one{p, int((c != nullptr ? c : end) - p)};
    out[k] = wholenumber(&one, entry, lineno);
    p = c != nullptr ? c + 1 : end;
  }
}

// The blocks of columns 10 to 12 as an int_interval[] of absolute ranges,
// each within the feature [chromstart, chromend).
Datum blocks(const Line *f, int32 chromstart, int32 chromend, Oid iinttype, int64 lineno)
{
  int32 count = wholenumber(&f[9], "blockCount", lineno);
  if (count < 1)
    inputerror(BED, lineno, "The blockCount is 0; a line with blocks has one at least.");
  int32 *sizes = static_cast<int32 *>(palloc(sizeof(int32) * size_t(count)));
  int32 *starts = static_cast<int32 *>(palloc(sizeof(int32) * size_t(count)));
  numberlist(&f[10], "blockSizes", "block size", count, sizes, lineno);
  numberlist(&f[11], "blockStarts", "block start", count, starts, lineno);
  Datum *ranges = static_cast<Datum *>(palloc(sizeof(Datum) * size_t(count)));
  for (int k = 0; k < count; k++) {
    int64 start = int64(chromstart) + starts[k], end = start + sizes[k];
    if (end > chromend)
      inputerror(BED, lineno, "Block %d (%lld to %lld) ends after the chromEnd %d.", k + 1,
                 static_cast<long long>(start), static_cast<long long>(end), chromend);
    Iint range = closedrange(start, end, "block", lineno);
    ranges[k] = iintdatum(range.low, range.high);
  }
  return iintarray(ranges, count, iinttype);
}

// The row of a BED line: chrom, span, name, score, strand, thick,
// colour, blocks; the columns the line lacks are NULL.
void bedrow(const Line *line, int64 lineno, Oid iinttype, Rowsink *sink)
{
  Line f[MAXCOLUMNS + 1];
  int n = splitline(line, f);
  if (n < 3 || n > MAXCOLUMNS)
    inputerror(BED, lineno, "The line has %s%d columns; BED has 3 to 12.",
               n > MAXCOLUMNS ? "over " : "", n > MAXCOLUMNS ? MAXCOLUMNS : n);
  if (n == 7 || n == 10 || n == 11)
    inputerror(BED, lineno, "The line has %d columns: %s come together.", n,
               n == 7 ? "thickStart and thickEnd" : "blockCount, blockSizes and blockStarts");
  if (f[0].len == 0)
    inputerror(BED, lineno, "The chrom is empty.");
  Datum values[ROWCOLUMNS];
  bool nulls[ROWCOLUMNS];
  for (int k = 0; k < ROWCOLUMNS; k++)
    nulls[k] = true;
  Iint span = rangecolumns(&f[1], &f[2], "chromStart", "chromEnd", "feature", lineno);
  values[0] = textdatum(f[0].start, f[0].len);
  values[1] = iintdatum(span.low, span.high);
  nulls[0] = nulls[1] = false;
  if (n >= 4) {
    values[2] = textdatum(f[3].start, f[3].len);
    nulls[2] = false;
  }
  if (n >= 5)
    nulls[3] = !score(&f[4], lineno, &values[3]);
  if (n >= 6) {
    if (!isstrand(f[5].start, f[5].len))
      inputerror(BED, lineno, "The strand \"%.*s\" is not one of + - .", f[5].len, f[5].start);
    values[4] = textdatum(f[5].start, 1);
    nulls[4] = false;
  }
  if (n >= 8) {
    Iint thick = rangecolumns(&f[6], &f[7], "thickStart", "thickEnd", "thick range", lineno);
    if (thick.low < span.low || thick.high > span.high)
      inputerror(BED, lineno, "The thick range %d to %d lies outside the feature %d to %d.",
                 thick.low - 1, thick.high, span.low - 1, span.high);
    values[5] = iintdatum(thick.low, thick.high);
    nulls[5] = false;
  }
  if (n >= 9) {
    values[6] = textdatum(f[8].start, f[8].len);
    nulls[6] = false;
  }
  if (n == MAXCOLUMNS) {
    values[7] = blocks(f, span.low - 1, span.high, iinttype, lineno);
    nulls[7] = false;
  }
  putrow(sink, values, nulls);
}

// Raises 22023 unless the len bytes at start can stand in a column of a
// BED line: no tab or line end in them.
void checkcolumn(const char *start, int len, const char *what)
{
  for (int k = 0; k < len; k++)
    if (start[k] == '\t' || start[k] == '\n' || start[k] == '\r')
      ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                      errmsg("a BED %s cannot hold a tab or a line end", what),
                      errdetail("The %s is \"%.*s\".", what, len, start)));
}

[[noreturn]] void badargument(const char *message, const char *detail)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("%s", message),
                  errdetail("%s", detail)));
}

} // namespace

// The features of a BED file (BED3 to BED12), one row per line.
SQL_FUNCTION_INFO(bed_records)
extern "C" Datum bed_records(PG_FUNCTION_ARGS)
{
  Textlines lines = inputlines(fcinfo, 0);
  Rowsink sink = materialise(fcinfo);
  Oid iinttype = get_element_type(TupleDescAttr(sink.desc, ROWCOLUMNS - 1)->atttypid);
  MemoryContext rowcontext =
      AllocSetContextCreate(CurrentMemoryContext, "bed_records row", ALLOCSET_DEFAULT_SIZES);
  Line line;
  while (nextline(&lines, &line)) {
    if (isblankline(&line) || isheader(line.start, line.len))
      continue;
    MemoryContext previous = MemoryContextSwitchTo(rowcontext);
    bedrow(&line, lines.lineno, iinttype, &sink);
    MemoryContextSwitchTo(previous);
    MemoryContextReset(rowcontext);
  }
  MemoryContextDelete(rowcontext);
  return Datum(0);
}

// The six BED columns of a feature: chrom, chromstart, chromend (the
// 0-based half-open range of span), name ('.' when NULL), score (0 when
// NULL), strand ('.' when NULL).
SQL_FUNCTION_INFO(to_bed)
extern "C" Datum to_bed(PG_FUNCTION_ARGS)
{
  if (PG_ARGISNULL(0) || PG_ARGISNULL(1))
    ereport(ERROR, (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED),
                    errmsg("a BED line needs a chrom and a span")));
  const text *chrom = PG_GETARG_TEXT_PP(0);
  const Iint *span = iintarg(fcinfo, 1);
  int chromlen = int(VARSIZE_ANY_EXHDR(chrom));
  checkcolumn(VARDATA_ANY(chrom), chromlen, "chrom");
  if (chromlen == 0 || isheader(VARDATA_ANY(chrom), chromlen))
    badargument("a BED chrom must not be empty or read as a track, browser or comment line",
                psprintf("The chrom is \"%.*s\".", chromlen, VARDATA_ANY(chrom)));
  if (span->low < 1 || int64(span->low) > int64(span->high) + 1)
    badargument("a BED range needs a span from position 1 that is at most one past empty",
                psprintf("The span is (%d,%d).", span->low, span->high));
  Datum values[6];
  bool nulls[6] = {};
  values[0] = PointerGetDatum(chrom);
  values[1] = Int32GetDatum(span->low - 1);
  values[2] = Int32GetDatum(span->high);
  if (PG_ARGISNULL(2)) {
    values[3] = textdatum(".", 1);
  } else {
    const text *name = PG_GETARG_TEXT_PP(2);
    checkcolumn(VARDATA_ANY(name), int(VARSIZE_ANY_EXHDR(name)), "name");
    values[3] = PointerGetDatum(name);
  }
  double s = PG_ARGISNULL(3) ? 0 : PG_GETARG_FLOAT8(3);
  if (!std::isfinite(s))
    badargument("a BED score must be a finite number", psprintf("The score is %g.", s));
  values[4] = Float8GetDatum(s);
  const text *strand = PG_ARGISNULL(4) ? nullptr : PG_GETARG_TEXT_PP(4);
  if (strand != nullptr && !isstrand(VARDATA_ANY(strand), int(VARSIZE_ANY_EXHDR(strand))))
    badargument("a BED strand is one of + - .",
                psprintf("The strand is \"%s\".", text_to_cstring(strand)));
  values[5] = strand != nullptr ? PointerGetDatum(strand) : textdatum(".", 1);
  TupleDesc desc;
  if (get_call_result_type(fcinfo, nullptr, &desc) != TYPEFUNC_COMPOSITE)
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                    errmsg("to_bed must be called where a composite result is accepted")));
  return HeapTupleGetDatum(heap_form_tuple(BlessTupleDesc(desc), values, nulls));
}
