// The 1.0 search functions: maxmatch (one row per call), maxmatch0
// (materialised) and maxmatchcount, searches of the forward strand over
// all symbols without a record map, their minimal length 0 meaning the
// query's length.
#include "search/search.h"

extern "C" {
#include "access/htup_details.h"
#include "utils/tuplestore.h"
}

namespace {

bool nulls[3] = {false, false, false};

// The SQL row of a match: length, 1-based reference and query positions.
void matchvalues(Datum values[3], const Match *m)
{
  values[0] = Int32GetDatum(int32(m->length));
  values[1] = Int32GetDatum(int32(m->textposition + 1));
  values[2] = Int32GetDatum(int32(m->queryposition + 1));
}

// Reads the arguments (tree, query, mum, minlength[, stopatfirst]) of a
// 1.0 function, the query as given, into *args.
void version10arguments(FunctionCallInfo fcinfo, const char *caller, const text *query,
                        Searcharguments *args)
{
  args->caller = caller;
  args->rules = Argumentrules::version10;
  args->fcinfo = fcinfo;
  args->query = query;
  args->mum = PG_GETARG_BOOL(2);
  args->minlength = PG_GETARG_INT32(3);
  args->acgtonly = false;
  args->stopatfirst = PG_NARGS() == 5 && PG_GETARG_BOOL(4);
}

// The counting state of maxmatchcount: matches so far, up to one past
// the int32 range.
bool countrow(void *info, const Foundmatch *)
{
  std::uint64_t *count = static_cast<std::uint64_t *>(info);
  ++*count;
  return *count <= std::uint64_t(PG_INT32_MAX);
}

// Puts a row into maxmatch0's result set.
bool storerow(void *info, const Foundmatch *row)
{
  ReturnSetInfo *rsinfo = static_cast<ReturnSetInfo *>(info);
  Datum values[3];
  matchvalues(values, &row->match);
  tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
  return true;
}

void checkmaterialise(const ReturnSetInfo *rsinfo)
{
  if (rsinfo == nullptr || !IsA(rsinfo, ReturnSetInfo) ||
      (rsinfo->allowedModes & SFRM_Materialize) == 0 || rsinfo->expectedDesc == nullptr)
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                    errmsg("set-valued function called in context that cannot accept a set")));
}

// maxmatch's arguments, the query copied into the current (multi-call)
// memory context.
void maxmatcharguments(FunctionCallInfo fcinfo, Searcharguments *args)
{
  const text *query = reinterpret_cast<text *>(PG_DETOAST_DATUM_COPY(PG_GETARG_DATUM(1)));
  version10arguments(fcinfo, "maxmatch", query, args);
}

} // namespace

// Number of matches, or 0/1 with stopatfirst.
SQL_FUNCTION_INFO(maxmatchcount)
extern "C" Datum maxmatchcount(PG_FUNCTION_ARGS)
{
  Searcharguments args{};
  version10arguments(fcinfo, "maxmatchcount", PG_GETARG_TEXT_PP(1), &args);
  Searchrequest request;
  std::uint64_t count = 0;
  if (readrequest(&request, &args))
    runsearch(&request, countrow, &count);
  if (count > std::uint64_t(PG_INT32_MAX))
    ereport(ERROR, (errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
                    errmsg("maxmatchcount result out of range"),
                    errdetail("There are more than %d matches.", PG_INT32_MAX)));
  PG_RETURN_INT32(int32(count));
}

// All matches at once, materialised in a tuple store.
SQL_FUNCTION_INFO(maxmatch0)
extern "C" Datum maxmatch0(PG_FUNCTION_ARGS)
{
  ReturnSetInfo *rsinfo = reinterpret_cast<ReturnSetInfo *>(fcinfo->resultinfo);
  Searcharguments args{};
  version10arguments(fcinfo, "maxmatch0", PG_GETARG_TEXT_PP(1), &args);
  Searchrequest request;
  if (!readrequest(&request, &args)) {
    if (rsinfo != nullptr && IsA(rsinfo, ReturnSetInfo))
      rsinfo->isDone = ExprEndResult;
    PG_RETURN_NULL();
  }
  checkmaterialise(rsinfo);
  InitMaterializedSRF(fcinfo, MAT_SRF_USE_EXPECTED_DESC);
  runsearch(&request, storerow, rsinfo);
  return Datum(0);
}

// All matches, one row per call.
SQL_FUNCTION_INFO(maxmatch)
extern "C" Datum maxmatch(PG_FUNCTION_ARGS)
{
  FuncCallContext *funcctx;
  if (SRF_IS_FIRSTCALL()) {
    funcctx = SRF_FIRSTCALL_INIT();
    if (!beginrowsearch(fcinfo, funcctx, maxmatcharguments))
      SRF_RETURN_DONE(funcctx);
  }
  funcctx = SRF_PERCALL_SETUP();
  Foundmatch found;
  if (!nextrowsearch(funcctx, &found))
    SRF_RETURN_DONE(funcctx);
  Datum values[3];
  matchvalues(values, &found.match);
  HeapTuple tuple = heap_form_tuple(funcctx->tuple_desc, values, nulls);
  SRF_RETURN_NEXT(funcctx, HeapTupleGetDatum(tuple));
}
