// reference_matches and reference_part_matches: the search of one
// stored reference by name, of one tree or in parts, each tree (one
// value or chunks) fetched through the tree cache and held while it is
// searched. A tree's rows are stree_matches' over it and its records'
// map, tagged with the reference (or part) and record names. Maximal
// matches come part by part, one per call. MUM kinds of several parts
// run each part's search to its end, then keep the rows whose string
// occurs in no other part (elsewhere.h), which are one tree's rows over
// the whole text.
#include "search/elsewhere.h"
// The engine header comes before any server header.
#include "intervals/intinterval.h"

#include <cstring>

extern "C" {
#include "access/htup_details.h"
#include "catalog/pg_type_d.h"
#include "utils/builtins.h"
#include "utils/lsyscache.h"

Datum reference_checksearch(PG_FUNCTION_ARGS);
}

namespace {

// A row before its SQL form.
struct Referencerow {
  int32 part;       // part number
  int record;       // record, 0-based, in the reference's records
  Uint strand;      // 0 forward, 1 reverse
  int32 length;     // match length
  int32 refpos;     // 1-based position in the record
  int32 querypos;   // 1-based forward query position
  Partstring found; // the part's index and the matched string
};

// A search of one reference over its parts, in the multi-call memory
// context.
struct Referencesearch {
  Storedreference ref;  // the reference's parts
  Datum name;           // its name
  Datum *records;       // its record names
  Datum *spans;         // its records' spans, int_interval
  int recordcount;      // its records
  Oid spantype;         // int_interval
  const text *query;    // the query, copied
  const Uchar *reverse; // its reverse complement, made by the first part's search, or null
  bool withpart;        // rows carry the part, not the reference's name
  bool collect;         // a MUM kind over several parts: rows are kept, then sifted
  int part;             // index of the part searched
  Referencerow *rows;   // rows kept (collect)
  Uint rowcount;        // their number
  Uint rownext;         // the next to return
  Uint capacity;        // rows allocated
};

// The elements of a reference's array of type.
Datum *arrayelements(ArrayType *array, Oid type, int16 typlen, char align, int *count)
{
  Datum *elems;
  deconstruct_array(array, type, typlen, false, align, &elems, nullptr, count);
  return elems;
}

// Reads the arguments of part s->part's search, in the multi-call
// memory context: its tree held until endrowsearch, the spans of its
// records.
void partarguments(FunctionCallInfo fcinfo, Searcharguments *args)
{
  const Referencesearch *s = static_cast<const Referencesearch *>(args->rowdata);
  const Storedpart *part = &s->ref.parts[s->part];
  args->caller = s->withpart ? "reference_part_matches" : "reference_matches";
  args->rules = Argumentrules::current;
  args->tree = pinstoredtree(fcinfo->flinfo, part->tree, &part->key, args->pin);
  args->records =
      DatumGetArrayTypeP(iintarray(s->spans + part->firstrecord, part->records, s->spantype));
  args->allrecords = Uint(s->recordcount);
  args->query = s->query;
  args->reverse = s->reverse;
  args->kind = PG_GETARG_TEXT_PP(2);
  args->strands = PG_GETARG_TEXT_PP(3);
  args->minlength = PG_GETARG_INT32(4);
  args->acgtonly = PG_GETARG_BOOL(5);
}

// Whether the kind argument asks for MUMs or MUM candidates.
bool mumkind(FunctionCallInfo fcinfo)
{
  const text *kind = PG_GETARG_TEXT_PP(2);
  return !(VARSIZE_ANY_EXHDR(kind) == 8 && std::memcmp(VARDATA_ANY(kind), "maxmatch", 8) == 0);
}

// The search of the reference named by argument 0, in the multi-call
// memory context, the arguments checked first as every search checks
// them; null when it is not held here and missingok.
Referencesearch *beginreference(FunctionCallInfo fcinfo, bool withpart)
{
  DirectFunctionCall3(reference_checksearch, PG_GETARG_DATUM(2), PG_GETARG_DATUM(3),
                      PG_GETARG_DATUM(4));
  text *name = reinterpret_cast<text *>(PG_DETOAST_DATUM_COPY(PG_GETARG_DATUM(0)));
  Storedreference ref = lookupreference(get_func_namespace(fcinfo->flinfo->fn_oid), name, withpart);
  if (ref.partcount == 0)
    return nullptr;
  Referencesearch *s = static_cast<Referencesearch *>(palloc0(sizeof(Referencesearch)));
  s->ref = ref;
  s->name = PointerGetDatum(name);
  s->records = arrayelements(ref.records, TEXTOID, -1, TYPALIGN_INT, &s->recordcount);
  s->spantype = ARR_ELEMTYPE(ref.spans);
  int spancount;
  s->spans = arrayelements(ref.spans, s->spantype, 8, TYPALIGN_INT, &spancount);
  s->query = reinterpret_cast<text *>(PG_DETOAST_DATUM_COPY(PG_GETARG_DATUM(1)));
  s->withpart = withpart;
  s->collect = ref.partcount > 1 && mumkind(fcinfo);
  return s;
}

// Begins the search of part s->part; the reverse complement of the
// query its request made serves the next parts. false when it has no
// row.
bool beginpart(FunctionCallInfo fcinfo, FuncCallContext *funcctx, Referencesearch *s)
{
  if (!beginrowsearch(fcinfo, funcctx, partarguments, s))
    return false;
  s->reverse = rowsearchrequest(funcctx)->strands[1];
  return true;
}

// The row of a match found in the current part.
Referencerow referencerow(FuncCallContext *funcctx, const Referencesearch *s, const Foundmatch *f)
{
  const Searchrequest *r = rowsearchrequest(funcctx);
  const Storedpart *part = &s->ref.parts[s->part];
  Referencerow row{};
  row.part = part->part;
  row.record = part->firstrecord + int(f->record);
  row.strand = f->strand;
  row.length = int32(f->match.length);
  row.refpos = int32(matchrefpos(r, f));
  row.querypos = int32(matchquerypos(r, f));
  row.found = Partstring{s->part, r->strands[f->strand] + f->match.queryposition, f->match.length};
  return row;
}

// The next row of the parts' searches, one part after the other; false
// after the last part's last row.
bool nextpartrow(FunctionCallInfo fcinfo, FuncCallContext *funcctx, Referencesearch *s,
                 Referencerow *row)
{
  for (;;) {
    Foundmatch found;
    if (nextrowsearch(funcctx, &found)) {
      *row = referencerow(funcctx, s, &found);
      return true;
    }
    endrowsearch(funcctx);
    if (++s->part == s->ref.partcount || !beginpart(fcinfo, funcctx, s))
      return false;
  }
}

// Keeps every row of every part, then drops those whose string occurs
// in another part.
void collectrows(FunctionCallInfo fcinfo, FuncCallContext *funcctx, Referencesearch *s)
{
  MemoryContext previous = MemoryContextSwitchTo(funcctx->multi_call_memory_ctx);
  Referencerow row;
  while (nextpartrow(fcinfo, funcctx, s, &row)) {
    if (s->rowcount == s->capacity) {
      s->capacity = s->capacity == 0 ? 256 : 2 * s->capacity;
      std::size_t bytes = sizeof(Referencerow) * s->capacity;
      s->rows = static_cast<Referencerow *>(s->rows == nullptr ? palloc(bytes)
                                                               : repalloc(s->rows, bytes));
    }
    s->rows[s->rowcount++] = row;
  }
  Partstring *strings = static_cast<Partstring *>(palloc(sizeof(Partstring) * (s->rowcount + 1)));
  for (Uint k = 0; k < s->rowcount; k++)
    strings[k] = s->rows[k].found;
  Uchar *found = static_cast<Uchar *>(palloc0(s->rowcount + 1));
  markelsewhere(fcinfo->flinfo, &s->ref, strings, s->rowcount, found);
  Uint kept = 0;
  for (Uint k = 0; k < s->rowcount; k++)
    if (!found[k])
      s->rows[kept++] = s->rows[k];
  s->rowcount = kept;
  pfree(strings);
  pfree(found);
  MemoryContextSwitchTo(previous);
}

// The next row of the search; false at its end.
bool nextreferencerow(FunctionCallInfo fcinfo, FuncCallContext *funcctx, Referencesearch *s,
                      Referencerow *row)
{
  if (!s->collect)
    return nextpartrow(fcinfo, funcctx, s, row);
  if (s->rownext == s->rowcount)
    return false;
  *row = s->rows[s->rownext++];
  return true;
}

// The SQL row: reference name (or part), record, strand, length,
// 1-based position in the record and forward query position.
HeapTuple referencetuple(FuncCallContext *funcctx, const Referencesearch *s,
                         const Referencerow *row)
{
  Datum values[6] = {s->withpart ? Int32GetDatum(row->part) : s->name,
                     s->records[row->record],
                     CStringGetTextDatum(row->strand == 0 ? "+" : "-"),
                     Int32GetDatum(row->length),
                     Int32GetDatum(row->refpos),
                     Int32GetDatum(row->querypos)};
  bool nulls[6] = {};
  return heap_form_tuple(funcctx->tuple_desc, values, nulls);
}

// One call of either function: the first sets the search (and with a
// MUM kind over several parts runs it), each returns a row.
Datum referencematches(FunctionCallInfo fcinfo, bool withpart)
{
  FuncCallContext *funcctx;
  if (SRF_IS_FIRSTCALL()) {
    funcctx = SRF_FIRSTCALL_INIT();
    MemoryContext previous = MemoryContextSwitchTo(funcctx->multi_call_memory_ctx);
    Referencesearch *s = beginreference(fcinfo, withpart);
    MemoryContextSwitchTo(previous);
    if (s == nullptr || !beginpart(fcinfo, funcctx, s))
      SRF_RETURN_DONE(funcctx);
    if (s->collect)
      collectrows(fcinfo, funcctx, s);
  }
  funcctx = SRF_PERCALL_SETUP();
  Referencesearch *s =
      const_cast<Referencesearch *>(static_cast<const Referencesearch *>(rowsearchdata(funcctx)));
  Referencerow row;
  if (!nextreferencerow(fcinfo, funcctx, s, &row))
    SRF_RETURN_DONE(funcctx);
  SRF_RETURN_NEXT(funcctx, HeapTupleGetDatum(referencetuple(funcctx, s, &row)));
}

} // namespace

// Matches of a query in one reference held, tagged with reference,
// record and strand, one row per call.
SQL_FUNCTION_INFO(reference_matches)
extern "C" Datum reference_matches(PG_FUNCTION_ARGS)
{
  return referencematches(fcinfo, false);
}

// The same rows tagged with their part; none when the reference is not
// held here.
SQL_FUNCTION_INFO(reference_part_matches)
extern "C" Datum reference_part_matches(PG_FUNCTION_ARGS)
{
  return referencematches(fcinfo, true);
}
