// reference_matches: the search of one stored reference by name, its
// tree stored in one value or in chunks, fetched through the tree cache
// like any stored tree. The rows are stree_matches' over the tree and
// record map, tagged with the reference and record names.
#include "search/search.h"
// The engine header comes before any server header.
#include "stree/chunks.h"

extern "C" {
#include "catalog/pg_type_d.h"
#include "utils/builtins.h"
#include "utils/lsyscache.h"
#include "utils/tuplestore.h"

Datum reference_checksearch(PG_FUNCTION_ARGS);
}

namespace {

// Where the rows of a reference go.
struct Referencerows {
  ReturnSetInfo *rsinfo;        // the materialised result
  const Searchrequest *request; // the search
  Datum reference;              // the reference's name
  Datum *records;               // its record names
};

bool emitreferencerow(void *info, const Foundmatch *found)
{
  const Referencerows *rows = static_cast<const Referencerows *>(info);
  Datum values[6] = {rows->reference,
                     rows->records[found->record],
                     CStringGetTextDatum(found->strand == 0 ? "+" : "-"),
                     Int32GetDatum(int32(found->match.length)),
                     Int32GetDatum(int32(matchrefpos(rows->request, found))),
                     Int32GetDatum(int32(matchquerypos(rows->request, found)))};
  bool nulls[6] = {};
  tuplestore_putvalues(rows->rsinfo->setResult, rows->rsinfo->setDesc, values, nulls);
  return true;
}

// The record names of a reference, one text datum each.
Datum *recordnames(ArrayType *records)
{
  Datum *names;
  int count;
  deconstruct_array(records, TEXTOID, -1, false, TYPALIGN_INT, &names, nullptr, &count);
  return names;
}

} // namespace

// Matches of a query in one reference held, tagged with reference,
// record and strand.
SQL_FUNCTION_INFO(reference_matches)
extern "C" Datum reference_matches(PG_FUNCTION_ARGS)
{
  // The arguments are checked before the reference is looked up, as
  // every search checks them.
  DirectFunctionCall3(reference_checksearch, PG_GETARG_DATUM(2), PG_GETARG_DATUM(3),
                      PG_GETARG_DATUM(4));
  InitMaterializedSRF(fcinfo, 0);
  Storedreference ref =
      lookupreference(get_func_namespace(fcinfo->flinfo->fn_oid), PG_GETARG_TEXT_PP(0));
  Searcharguments args{};
  args.caller = "reference_matches";
  args.rules = Argumentrules::current;
  args.fcinfo = fcinfo;
  args.tree = sitestoredtree(fcinfo->flinfo, ref.tree, &ref.key);
  args.records = ref.spans;
  args.query = PG_GETARG_TEXT_PP(1);
  args.kind = PG_GETARG_TEXT_PP(2);
  args.strands = PG_GETARG_TEXT_PP(3);
  args.minlength = PG_GETARG_INT32(4);
  args.acgtonly = PG_GETARG_BOOL(5);
  Searchrequest request;
  if (!readrequest(&request, &args))
    return Datum(0);
  Referencerows rows{reinterpret_cast<ReturnSetInfo *>(fcinfo->resultinfo), &request,
                     PG_GETARG_DATUM(0), recordnames(ref.records)};
  runsearch(&request, emitreferencerow, &rows);
  return Datum(0);
}
