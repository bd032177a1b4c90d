// Trees of several records: stree_build_agg joins the records with an n
// and builds one tree; stree_spans_agg gives the tree positions of each
// record, the map that stree_matches reads.
#include "stree/stree.h"
// The engine header comes before any server header.
#include "intervals/intinterval.h"
#include "frame/aggregate.h"

#include <cstring>

extern "C" {
#include "catalog/pg_type_d.h"
#include "lib/stringinfo.h"
#include "utils/array.h"
#include "utils/lsyscache.h"
}

namespace {

// A record, checked: not NULL and not empty.
const text *checkedrecord(Datum value, bool isnull)
{
  if (isnull)
    ereport(ERROR, (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED), errmsg("a record of a tree is NULL")));
  const text *seq = DatumGetTextPP(value);
  if (VARSIZE_ANY_EXHDR(seq) == 0)
    ereport(ERROR,
            (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("a record of a tree is empty")));
  return seq;
}

// The record argument: not NULL and not empty.
const text *recordargument(FunctionCallInfo fcinfo)
{
  return checkedrecord(PG_GETARG_DATUM(1), PG_ARGISNULL(1));
}

// The length of the joined text with one more record of len bytes.
uint64 joinedlength(uint64 before, uint64 len)
{
  uint64 after = before + (before > 0 ? 1 : 0) + len;
  if (after > getmaxtextlenstree())
    ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                    errmsg("records too long for one suffix tree"),
                    errdetail("The joined records would hold %llu bases; a tree holds at most %u.",
                              static_cast<unsigned long long>(after), getmaxtextlenstree())));
  return after;
}

// The spans gathered by stree_spans_agg.
struct Spans {
  Datum *intervals; // one int_interval per record
  int count;        // records so far
  int capacity;     // intervals allocated
  uint64 length;    // length of the joined text so far
};

} // namespace

// Appends a record, after an n unless it is the first.
SQL_FUNCTION_INFO(stree_build_step)
extern "C" Datum stree_build_step(PG_FUNCTION_ARGS)
{
  MemoryContext context = aggregatecontext(fcinfo);
  const text *seq = recordargument(fcinfo);
  StringInfo joined =
      PG_ARGISNULL(0) ? nullptr : reinterpret_cast<StringInfo>(PG_GETARG_POINTER(0));
  if (joined == nullptr) {
    MemoryContext previous = MemoryContextSwitchTo(context);
    joined = makeStringInfo();
    MemoryContextSwitchTo(previous);
  }
  int len = int(VARSIZE_ANY_EXHDR(seq));
  joinedlength(uint64(joined->len), uint64(len));
  if (joined->len > 0)
    appendStringInfoChar(joined, 'n');
  appendBinaryStringInfo(joined, VARDATA_ANY(seq), len);
  PG_RETURN_POINTER(joined);
}

// The tree of the joined records; NULL without records.
SQL_FUNCTION_INFO(stree_build_final)
extern "C" Datum stree_build_final(PG_FUNCTION_ARGS)
{
  aggregatecontext(fcinfo);
  if (PG_ARGISNULL(0))
    PG_RETURN_NULL();
  StringInfo joined = reinterpret_cast<StringInfo>(PG_GETARG_POINTER(0));
  PG_RETURN_POINTER(buildstree("stree_build_agg", reinterpret_cast<const Uchar *>(joined->data),
                               Uint(joined->len)));
}

// Appends the span of a record: the tree positions it will take.
SQL_FUNCTION_INFO(stree_spans_step)
extern "C" Datum stree_spans_step(PG_FUNCTION_ARGS)
{
  MemoryContext context = aggregatecontext(fcinfo);
  uint64 len = VARSIZE_ANY_EXHDR(recordargument(fcinfo));
  Spans *spans = PG_ARGISNULL(0) ? nullptr : reinterpret_cast<Spans *>(PG_GETARG_POINTER(0));
  MemoryContext previous = MemoryContextSwitchTo(context);
  if (spans == nullptr) {
    spans = static_cast<Spans *>(palloc0(sizeof(Spans)));
    spans->capacity = 64;
    spans->intervals = static_cast<Datum *>(palloc(sizeof(Datum) * 64));
  } else if (spans->count == spans->capacity) {
    spans->capacity *= 2;
    spans->intervals =
        static_cast<Datum *>(repalloc(spans->intervals, sizeof(Datum) * size_t(spans->capacity)));
  }
  uint64 after = joinedlength(spans->length, len);
  spans->intervals[spans->count++] = iintdatum(int32(after - len + 1), int32(after));
  spans->length = after;
  MemoryContextSwitchTo(previous);
  PG_RETURN_POINTER(spans);
}

// The spans as an int_interval[]; NULL without records.
SQL_FUNCTION_INFO(stree_spans_final)
extern "C" Datum stree_spans_final(PG_FUNCTION_ARGS)
{
  aggregatecontext(fcinfo);
  if (PG_ARGISNULL(0))
    PG_RETURN_NULL();
  const Spans *spans = reinterpret_cast<const Spans *>(PG_GETARG_POINTER(0));
  Oid elemtype = get_element_type(get_fn_expr_rettype(fcinfo->flinfo));
  PG_RETURN_DATUM(iintarray(spans->intervals, spans->count, elemtype));
}

const text **checkedrecords(ArrayType *seqs, int *count)
{
  Datum *elems;
  bool *nulls;
  deconstruct_array(seqs, TEXTOID, -1, false, TYPALIGN_INT, &elems, &nulls, count);
  const text **records = static_cast<const text **>(palloc(sizeof(text *) * size_t(*count)));
  for (int k = 0; k < *count; k++)
    records[k] = checkedrecord(elems[k], nulls[k]);
  return records;
}

Joinedrecords joinrecordtexts(const text *const *records, int count)
{
  Joinedrecords joined{nullptr, 0, static_cast<Datum *>(palloc(sizeof(Datum) * size_t(count))),
                       count};
  for (int k = 0; k < count; k++) {
    uint64 len = VARSIZE_ANY_EXHDR(records[k]);
    uint64 after = joinedlength(joined.length, len);
    joined.spans[k] = iintdatum(int32(after - len + 1), int32(after));
    joined.length = Uint(after);
  }
  char *text = static_cast<char *>(MemoryContextAllocHuge(CurrentMemoryContext, joined.length));
  for (int k = 0; k < count; k++) {
    char *at = text + DatumGetIint(joined.spans[k])->low - 1;
    if (k > 0)
      at[-1] = 'n';
    std::memcpy(at, VARDATA_ANY(records[k]), VARSIZE_ANY_EXHDR(records[k]));
  }
  joined.text = reinterpret_cast<Uchar *>(text);
  return joined;
}

Joinedrecords joinrecords(ArrayType *seqs)
{
  int count;
  const text **records = checkedrecords(seqs, &count);
  Joinedrecords joined = joinrecordtexts(records, count);
  pfree(records);
  return joined;
}
