// stree_matches: maximal matches, MUM candidates or MUMs between a tree
// and a query on one or both strands, one row per call. Reverse-strand
// rows are turned into forward query positions; with a record map, tree
// positions into positions in a record, and with a query record map,
// query positions into positions in a query record.
#include "search/search.h"

extern "C" {
#include "access/htup_details.h"
#include "utils/builtins.h"
}

Uint matchquerypos(const Searchrequest *r, const Foundmatch *f)
{
  const Match *m = &f->match;
  Uint forward =
      f->strand == 0 ? m->queryposition : forwardposition(r->querylen, m->queryposition, m->length);
  return forward - (r->querymaps[0].count > 0 ? r->querymaps[0].starts[f->queryrecord] : 0) + 1;
}

Uint matchrefpos(const Searchrequest *r, const Foundmatch *f)
{
  return f->match.textposition - (r->map.count > 0 ? r->map.starts[f->record] : 0) + 1;
}

namespace {

// Reads (tree[, records], query[, queryrecords], kind, strands,
// minlength, acgtonly), the query copied into the current (multi-call)
// memory context.
void matchesarguments(FunctionCallInfo fcinfo, Searcharguments *args)
{
  bool withmap = PG_NARGS() >= 7, withquerymap = PG_NARGS() == 8;
  int a = withmap ? 1 : 0; // arguments after each map are shifted by one
  args->caller = "stree_matches";
  args->rules = Argumentrules::current;
  args->records = withmap ? PG_GETARG_ARRAYTYPE_P(1) : nullptr;
  args->query = reinterpret_cast<text *>(PG_DETOAST_DATUM_COPY(PG_GETARG_DATUM(a + 1)));
  args->queryrecords = withquerymap ? PG_GETARG_ARRAYTYPE_P(a + 2) : nullptr;
  a += withquerymap ? 1 : 0;
  args->kind = PG_GETARG_TEXT_PP(a + 2);
  args->strands = PG_GETARG_TEXT_PP(a + 3);
  args->minlength = PG_GETARG_INT32(a + 4);
  args->acgtonly = PG_GETARG_BOOL(a + 5);
}

// The SQL row: strand, length, reference position (in its record) and
// forward query position (in its query record), 1-based, the record
// number and, when the row type has it, the query record number.
HeapTuple matchtuple(const Searchrequest *r, TupleDesc desc, const Foundmatch *f)
{
  Datum values[6] = {CStringGetTextDatum(f->strand == 0 ? "+" : "-"),
                     Int32GetDatum(int32(f->match.length)),
                     Int32GetDatum(int32(matchrefpos(r, f))),
                     Int32GetDatum(int32(matchquerypos(r, f))),
                     Int32GetDatum(int32(f->record + 1)),
                     Int32GetDatum(int32(f->queryrecord + 1))};
  bool nulls[6] = {};
  return heap_form_tuple(desc, values, nulls);
}

} // namespace

// Matches on one or both strands, one row per call.
SQL_FUNCTION_INFO(stree_matches)
extern "C" Datum stree_matches(PG_FUNCTION_ARGS)
{
  FuncCallContext *funcctx;
  if (SRF_IS_FIRSTCALL()) {
    funcctx = SRF_FIRSTCALL_INIT();
    if (!beginrowsearch(fcinfo, funcctx, matchesarguments))
      SRF_RETURN_DONE(funcctx);
  }
  funcctx = SRF_PERCALL_SETUP();
  Foundmatch found;
  if (!nextrowsearch(funcctx, &found))
    SRF_RETURN_DONE(funcctx);
  SRF_RETURN_NEXT(funcctx, HeapTupleGetDatum(
                               matchtuple(rowsearchrequest(funcctx), funcctx->tuple_desc, &found)));
}
