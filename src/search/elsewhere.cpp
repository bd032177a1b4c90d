// The existence test over the parts of a reference: what makes a MUM
// search of a reference in parts give the rows of one tree over its
// whole text. reference_matches runs it over the rows of its own parts;
// reference_elsewhere over rows a proxy gathered from every shard.
#include "search/elsewhere.h"

#include "sequences/revcomp.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include "catalog/pg_type_d.h"
#include "funcapi.h"
#include "utils/builtins.h"
#include "utils/lsyscache.h"
}

namespace {

// The strings of one part's batch, and what the engine sets.
struct Occurjob {
  const varlena *tree;   // the part's tree
  const Uchar **strings; // strings to test
  Uint *lengths;         // their lengths
  Uint count;            // their number
  Uchar *found;          // set for those that occur
};

void runoccur(void *arg)
{
  Occurjob *job = static_cast<Occurjob *>(arg);
  Suffixtree stree;
  initstree(&stree, job->tree);
  markoccurringstree(&stree, job->strings, job->lengths, job->count, job->found);
}

} // namespace

// Tests against part p the rows of other parts not yet found.
static void markpart(FmgrInfo *flinfo, const Storedpart *part, int p, const Partstring *rows,
                     Uint count, Uchar *found, Occurjob *job, Uint *index)
{
  job->count = 0;
  for (Uint k = 0; k < count; k++)
    if (rows[k].part != p && found[k] == 0) {
      index[job->count] = k;
      job->strings[job->count] = rows[k].string;
      job->lengths[job->count] = rows[k].length;
      job->found[job->count++] = 0;
    }
  if (job->count == 0)
    return;
  job->tree = sitestoredtree(flinfo, part->tree, &part->key);
  runengine(job, runoccur, job);
  for (Uint j = 0; j < job->count; j++)
    found[index[j]] |= job->found[j];
}

void markelsewhere(FmgrInfo *flinfo, const Storedreference *ref, const Partstring *rows, Uint count,
                   Uchar *found)
{
  if (count == 0)
    return;
  Occurjob job{};
  job.strings = static_cast<const Uchar **>(palloc(sizeof(Uchar *) * count));
  job.lengths = static_cast<Uint *>(palloc(sizeof(Uint) * count));
  job.found = static_cast<Uchar *>(palloc(count));
  Uint *index = static_cast<Uint *>(palloc(sizeof(Uint) * count));
  for (int p = 0; p < ref->partcount; p++)
    markpart(flinfo, &ref->parts[p], p, rows, count, found, &job, index);
  pfree(job.strings);
  pfree(job.lengths);
  pfree(job.found);
  pfree(index);
}

// ===================================================================
// reference_elsewhere
// ===================================================================

namespace {

// The arguments of reference_elsewhere: the queries, and its rows as
// arrays of one element per row.
struct Elsewhererows {
  Datum *queries;                                               // the queries (text)
  bool *nullqueries;                                            // which are NULL
  int querycount;                                               // their number
  Datum *query, *reference, *part, *strand, *querypos, *length; // per row
  int count;                                                    // rows
};

} // namespace

// The elements of array argument k, none NULL: as many as *count, or,
// when *count is -1, as many as it holds, which *count is set to.
static Datum *rowarray(FunctionCallInfo fcinfo, int k, Oid type, int *count)
{
  Datum *elems;
  bool *nulls;
  int n;
  int16 typlen;
  bool byval;
  char align;
  get_typlenbyvalalign(type, &typlen, &byval, &align);
  deconstruct_array(PG_GETARG_ARRAYTYPE_P(k), type, typlen, byval, align, &elems, &nulls, &n);
  if (*count >= 0 && n != *count)
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                    errmsg("the row arrays of reference_elsewhere differ in length"),
                    errdetail("Array %d has %d elements, the rows are %d.", k + 1, n, *count)));
  for (int j = 0; j < n; j++)
    if (nulls[j])
      ereport(ERROR, (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED),
                      errmsg("a row of reference_elsewhere has a NULL"),
                      errdetail("Element %d of array %d is NULL.", j + 1, k + 1)));
  *count = n;
  return elems;
}

static Elsewhererows readrows(FunctionCallInfo fcinfo)
{
  Elsewhererows rows{};
  deconstruct_array(PG_GETARG_ARRAYTYPE_P(0), TEXTOID, -1, false, TYPALIGN_INT, &rows.queries,
                    &rows.nullqueries, &rows.querycount);
  rows.count = -1;
  rows.query = rowarray(fcinfo, 1, INT4OID, &rows.count);
  rows.reference = rowarray(fcinfo, 2, TEXTOID, &rows.count);
  rows.part = rowarray(fcinfo, 3, INT4OID, &rows.count);
  rows.strand = rowarray(fcinfo, 4, TEXTOID, &rows.count);
  rows.querypos = rowarray(fcinfo, 5, INT4OID, &rows.count);
  rows.length = rowarray(fcinfo, 6, INT4OID, &rows.count);
  return rows;
}

[[noreturn]] static void badrow(int k, const char *why)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                  errmsg("invalid row %d of reference_elsewhere", k + 1), errdetail("%s", why)));
}

// The string of row k, read on its strand: the reverse strand's is the
// reverse complement of the forward query at querypos.
static const Uchar *rowstring(const Elsewhererows *rows, int k, Uint *length)
{
  int32 q = DatumGetInt32(rows->query[k]);
  if (q < 1 || q > rows->querycount || rows->nullqueries[q - 1])
    badrow(k, psprintf("Query %d is not one of the %d queries.", q, rows->querycount));
  const text *query = DatumGetTextPP(rows->queries[q - 1]);
  int64 querylen = VARSIZE_ANY_EXHDR(query);
  int32 pos = DatumGetInt32(rows->querypos[k]), len = DatumGetInt32(rows->length[k]);
  if (pos < 1 || len < 1 || pos - 1 + int64(len) > querylen)
    badrow(k, psprintf("Positions %d to %lld are not in query %d of %lld bases.", pos,
                       static_cast<long long>(pos) + len - 1, q, static_cast<long long>(querylen)));
  const char *at = VARDATA_ANY(query) + pos - 1;
  const char *strand = text_to_cstring(DatumGetTextPP(rows->strand[k]));
  *length = Uint(len);
  if (std::strcmp(strand, "+") == 0)
    return reinterpret_cast<const Uchar *>(at);
  if (std::strcmp(strand, "-") != 0)
    badrow(k, psprintf("The strand is \"%s\"; it is + or -.", strand));
  char *reverse = static_cast<char *>(palloc(std::size_t(len) + 1));
  reversecomplement(at, reverse, Uint(len));
  return reinterpret_cast<const Uchar *>(reverse);
}

// The index in ref's parts of part number, or -1 when it is not held.
static int partindex(const Storedreference *ref, int32 number)
{
  for (int p = 0; p < ref->partcount; p++)
    if (ref->parts[p].part == number)
      return p;
  return -1;
}

// Marks the rows of reference name (the rows order[from .. to)) found in
// another part of it held here.
static void markreference(FunctionCallInfo fcinfo, const Elsewhererows *rows, const int *order,
                          int from, int to, Uchar *found)
{
  const text *name = DatumGetTextPP(rows->reference[order[from]]);
  Storedreference ref = lookupreference(get_func_namespace(fcinfo->flinfo->fn_oid), name, true);
  if (ref.partcount == 0)
    return;
  Uint count = Uint(to - from);
  Partstring *strings = static_cast<Partstring *>(palloc(sizeof(Partstring) * count));
  Uchar *marks = static_cast<Uchar *>(palloc0(count));
  for (int j = from; j < to; j++) {
    int k = order[j];
    Partstring *s = &strings[j - from];
    s->part = partindex(&ref, DatumGetInt32(rows->part[k]));
    s->string = rowstring(rows, k, &s->length);
  }
  markelsewhere(fcinfo->flinfo, &ref, strings, count, marks);
  for (int j = from; j < to; j++)
    found[order[j]] = marks[j - from];
}

// Orders two names bytewise.
static int comparenames(const text *a, const text *b)
{
  std::size_t la = VARSIZE_ANY_EXHDR(a), lb = VARSIZE_ANY_EXHDR(b);
  int c = std::memcmp(VARDATA_ANY(a), VARDATA_ANY(b), std::min(la, lb));
  return c != 0 ? c : (la < lb ? -1 : la > lb ? 1 : 0);
}

// Marks the rows found in another part of their reference, the rows of
// each reference together so that it is looked up once.
static void markrows(FunctionCallInfo fcinfo, const Elsewhererows *rows, Uchar *found)
{
  int *order = static_cast<int *>(palloc(sizeof(int) * (std::size_t(rows->count) + 1)));
  for (int k = 0; k < rows->count; k++)
    order[k] = k;
  auto name = [rows](int k) { return DatumGetTextPP(rows->reference[k]); };
  std::sort(order, order + rows->count, [name](int a, int b) {
    int c = comparenames(name(a), name(b));
    return c != 0 ? c < 0 : a < b;
  });
  for (int from = 0, to = 0; from < rows->count; from = to) {
    while (to < rows->count && comparenames(name(order[from]), name(order[to])) == 0)
      to++;
    markreference(fcinfo, rows, order, from, to, found);
  }
}

namespace {

// The rows found, returned one per call.
struct Elsewherefound {
  Uchar *found; // whether each row was found
  int count;    // rows
  int next;     // the next row to look at
};

} // namespace

// The 1-based indexes of the rows whose string occurs in another part of
// their reference held here, one per call.
SQL_FUNCTION_INFO(reference_elsewhere)
extern "C" Datum reference_elsewhere(PG_FUNCTION_ARGS)
{
  FuncCallContext *funcctx;
  if (SRF_IS_FIRSTCALL()) {
    funcctx = SRF_FIRSTCALL_INIT();
    MemoryContext previous = MemoryContextSwitchTo(funcctx->multi_call_memory_ctx);
    Elsewhererows rows = readrows(fcinfo);
    Elsewherefound *result = static_cast<Elsewherefound *>(palloc0(sizeof(Elsewherefound)));
    result->found = static_cast<Uchar *>(palloc0(std::size_t(rows.count) + 1));
    result->count = rows.count;
    markrows(fcinfo, &rows, result->found);
    funcctx->user_fctx = result;
    MemoryContextSwitchTo(previous);
  }
  funcctx = SRF_PERCALL_SETUP();
  Elsewherefound *result = static_cast<Elsewherefound *>(funcctx->user_fctx);
  while (result->next < result->count) {
    int k = result->next++;
    if (result->found[k])
      SRF_RETURN_NEXT(funcctx, Int32GetDatum(int32(k + 1)));
  }
  SRF_RETURN_DONE(funcctx);
}
