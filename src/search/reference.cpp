// reference_matches: the search of one stored reference by name, its
// tree stored in one value or in chunks, fetched through the tree cache
// like any stored tree and held until the search ends. The rows are
// stree_matches' over the tree and record map, one per call, tagged with
// the reference and record names.
#include "search/search.h"
// The engine header comes before any server header.
#include "stree/chunks.h"

extern "C" {
#include "access/htup_details.h"
#include "catalog/pg_type_d.h"
#include "utils/builtins.h"
#include "utils/lsyscache.h"

Datum reference_checksearch(PG_FUNCTION_ARGS);
}

namespace {

// What the rows of a reference carry besides the match.
struct Referencerows {
  Datum reference; // the reference's name
  Datum *records;  // its record names
};

// The record names of a reference, one text datum each.
Datum *recordnames(ArrayType *records)
{
  Datum *names;
  int count;
  deconstruct_array(records, TEXTOID, -1, false, TYPALIGN_INT, &names, nullptr, &count);
  return names;
}

// Reads (name, query, kind, strands, minlength, acgtonly) in the
// multi-call memory context: the arguments are checked before the
// reference is looked up, as every search checks them, and its tree is
// held until the search ends.
void referencearguments(FunctionCallInfo fcinfo, Searcharguments *args)
{
  DirectFunctionCall3(reference_checksearch, PG_GETARG_DATUM(2), PG_GETARG_DATUM(3),
                      PG_GETARG_DATUM(4));
  text *name = reinterpret_cast<text *>(PG_DETOAST_DATUM_COPY(PG_GETARG_DATUM(0)));
  Storedreference ref = lookupreference(get_func_namespace(fcinfo->flinfo->fn_oid), name);
  args->caller = "reference_matches";
  args->rules = Argumentrules::current;
  args->tree = pinstoredtree(fcinfo->flinfo, ref.tree, &ref.key, args->pin);
  args->records = ref.spans;
  args->query = reinterpret_cast<text *>(PG_DETOAST_DATUM_COPY(PG_GETARG_DATUM(1)));
  args->kind = PG_GETARG_TEXT_PP(2);
  args->strands = PG_GETARG_TEXT_PP(3);
  args->minlength = PG_GETARG_INT32(4);
  args->acgtonly = PG_GETARG_BOOL(5);
  Referencerows *rows = static_cast<Referencerows *>(palloc(sizeof(Referencerows)));
  *rows = Referencerows{PointerGetDatum(name), recordnames(ref.records)};
  args->rowdata = rows;
}

// The SQL row: reference, record, strand, length, 1-based position in
// the record and forward query position.
HeapTuple referencetuple(FuncCallContext *funcctx, const Foundmatch *f)
{
  const Searchrequest *r = rowsearchrequest(funcctx);
  const Referencerows *rows = static_cast<const Referencerows *>(rowsearchdata(funcctx));
  Datum values[6] = {rows->reference,
                     rows->records[f->record],
                     CStringGetTextDatum(f->strand == 0 ? "+" : "-"),
                     Int32GetDatum(int32(f->match.length)),
                     Int32GetDatum(int32(matchrefpos(r, f))),
                     Int32GetDatum(int32(matchquerypos(r, f)))};
  bool nulls[6] = {};
  return heap_form_tuple(funcctx->tuple_desc, values, nulls);
}

} // namespace

// Matches of a query in one reference held, tagged with reference,
// record and strand, one row per call.
SQL_FUNCTION_INFO(reference_matches)
extern "C" Datum reference_matches(PG_FUNCTION_ARGS)
{
  FuncCallContext *funcctx;
  if (SRF_IS_FIRSTCALL()) {
    funcctx = SRF_FIRSTCALL_INIT();
    if (!beginrowsearch(fcinfo, funcctx, referencearguments))
      SRF_RETURN_DONE(funcctx);
  }
  funcctx = SRF_PERCALL_SETUP();
  Foundmatch found;
  if (!nextrowsearch(funcctx, &found))
    SRF_RETURN_DONE(funcctx);
  SRF_RETURN_NEXT(funcctx, HeapTupleGetDatum(referencetuple(funcctx, &found)));
}
