// The arguments of a search, checked once for every SQL function that
// searches: one order, one message per bad argument, one list of kinds
// and of strands. reference_checksearch, the reference functions' check,
// is this check of a kind and a choice of strands.
#include "search/search.h"

#include "intervals/intinterval.h"
#include "sequences/revcomp.h"

#include <cstring>

extern "C" {
#include "catalog/pg_type_d.h"
#include "utils/builtins.h"
}

namespace {

// The kinds of match by name; their list in KINDLIST.
struct Kindname {
  const char *name;
  Matchkind kind;
};
constexpr Kindname KINDS[] = {
    {"maxmatch", Matchkind::maxmatch}, {"mumcand", Matchkind::mumcand}, {"mum", Matchkind::mum}};
constexpr const char *KINDLIST = "The kind is maxmatch, mumcand or mum.";

// The choices of strands by name; their list in STRANDSLIST.
struct Strandsname {
  const char *name;
  Uint first, last; // first and last strand searched
};
constexpr Strandsname STRANDS[] = {{"forward", 0, 0}, {"reverse", 1, 1}, {"both", 0, 1}};
constexpr const char *STRANDSLIST = "The strands are forward, reverse or both.";

// Whether the text argument is name.
bool isname(const text *arg, const char *name)
{
  std::size_t length = VARSIZE_ANY_EXHDR(arg);
  return length == strlen(name) && memcmp(VARDATA_ANY(arg), name, length) == 0;
}

Matchkind kindargument(const text *arg)
{
  for (const Kindname &k : KINDS)
    if (isname(arg, k.name))
      return k.kind;
  ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                  errmsg("invalid kind of match \"%s\"", text_to_cstring(arg)),
                  errdetail("%s", KINDLIST)));
}

// Sets the first and last strand from the strands argument.
void strandsargument(Searchrequest *s, const text *arg)
{
  for (const Strandsname &k : STRANDS)
    if (isname(arg, k.name)) {
      s->firststrand = k.first;
      s->laststrand = k.last;
      return;
    }
  ereport(ERROR,
          (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
           errmsg("invalid strands \"%s\"", text_to_cstring(arg)), errdetail("%s", STRANDSLIST)));
}

// The least minimal length the rules allow: 0 stands for the query's
// length in the 1.0 functions.
void checkminlength(int32 minlength, Argumentrules rules)
{
  int32 least = rules == Argumentrules::version10 ? 0 : 1;
  if (minlength < least)
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("invalid minimal length"),
                    errdetail("The minimal length is %d; it must be %s.", minlength,
                              least == 0 ? "0 (the query's length) or more" : "1 or more")));
}

// The query, checked (an empty one only where it has no row), and its
// reverse complement when the reverse strand is searched: reverse when
// given, else made in the current memory context.
void queryargument(Searchrequest *s, const text *query, const Uchar *reverse, Argumentrules rules)
{
  const Uchar *q = reinterpret_cast<const Uchar *>(VARDATA_ANY(query));
  s->querylen = Uint(VARSIZE_ANY_EXHDR(query));
  if (s->querylen > 0 || rules == Argumentrules::version10)
    checksequence(q, s->querylen, ERRCODE_INVALID_PARAMETER_VALUE);
  s->strands[0] = q;
  if (s->laststrand == 1 && reverse != nullptr) {
    s->strands[1] = reverse;
  } else if (s->laststrand == 1) {
    Uchar *made = static_cast<Uchar *>(palloc(s->querylen + 1));
    reversecomplement(reinterpret_cast<const char *>(q), reinterpret_cast<char *>(made),
                      s->querylen);
    s->strands[1] = made;
  }
}

// Names the query of a batch that an error is about.
void batchcontext(void *arg)
{
  errcontext("query %u of the batch", *static_cast<const Uint *>(arg) + 1);
}

// The queries of a batch, each checked as a query of stree_matches: an
// empty or NULL one has no row.
void batchargument(Searchrequest *s, ArrayType *queries)
{
  Datum *elems;
  bool *nulls;
  int count;
  deconstruct_array(queries, TEXTOID, -1, false, TYPALIGN_INT, &elems, &nulls, &count);
  Querybatch *b = &s->batch;
  b->queries = static_cast<const Uchar **>(palloc(sizeof(Uchar *) * std::size_t(count)));
  b->lengths = static_cast<Uint *>(palloc(sizeof(Uint) * std::size_t(count)));
  b->count = Uint(count);
  Uint k = 0;
  ErrorContextCallback context{error_context_stack, batchcontext, &k};
  error_context_stack = &context;
  for (; k < b->count; k++) {
    const text *query = nulls[k] ? nullptr : DatumGetTextPP(elems[k]);
    b->queries[k] = query ? reinterpret_cast<const Uchar *>(VARDATA_ANY(query)) : nullptr;
    b->lengths[k] = query ? Uint(VARSIZE_ANY_EXHDR(query)) : 0;
    if (b->lengths[k] > 0)
      checksequence(b->queries[k], b->lengths[k], ERRCODE_INVALID_PARAMETER_VALUE);
  }
  error_context_stack = context.previous;
}

// Which map is checked, for its messages: the tree's record map or the
// query's.
struct Mapside {
  const char *name; // "record map" or "query record map"
  const char *over; // what its positions are of: "tree" or "query"
};
constexpr Mapside TREEMAP = {"record map", "tree"};
constexpr Mapside QUERYMAP = {"query record map", "query"};

[[noreturn]] void badspan(const Mapside *side, int record, const Iint *span, const char *problem)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("invalid %s", side->name),
                  errdetail("Record %d spans (%d,%d), which %s.", record, span->low, span->high,
                            problem)));
}

// Checks the span of record k (1-based) against the span before it (null
// for the first) and a tree or query of length positions.
void checkspan(const Mapside *side, int k, const Iint *span, const Iint *before, Uint length)
{
  if (span->low > span->high)
    badspan(side, k, span, "holds no position");
  if (span->low < 1)
    badspan(side, k, span, psprintf("starts before the %s's first position, 1", side->over));
  if (Uint(span->high) > length)
    badspan(side, k, span, psprintf("ends past the %s's last position, %u", side->over, length));
  if (before != nullptr && span->low <= before->high)
    badspan(side, k, span,
            psprintf("does not start after record %d's end, %d", k - 1, before->high));
}

[[noreturn]] void badmap(const Mapside *side, const char *detail)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("invalid %s", side->name),
                  errdetail(detail, side->name)));
}

// The record map from an int_interval[] of 1-based positions, checked
// against the length of the tree or query: spans ascend without
// overlapping, inside it; they may leave gaps or touch.
Recordmap recordmap(const Mapside *side, ArrayType *records, Uint length)
{
  if (ARR_NDIM(records) > 1)
    badmap(side, "The %s is a one-dimensional int_interval[].");
  Datum *elems;
  bool *nulls;
  int count;
  deconstruct_array(records, ARR_ELEMTYPE(records), 8, false, TYPALIGN_INT, &elems, &nulls, &count);
  if (count == 0)
    badmap(side, "The %s holds no record.");
  Uint *starts = static_cast<Uint *>(palloc(sizeof(Uint) * size_t(count)));
  Uint *ends = static_cast<Uint *>(palloc(sizeof(Uint) * size_t(count)));
  for (int k = 0; k < count; k++) {
    if (nulls[k])
      ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("invalid %s", side->name),
                      errdetail("The span of record %d is NULL.", k + 1)));
    const Iint *span = DatumGetIint(elems[k]);
    checkspan(side, k + 1, span, k > 0 ? DatumGetIint(elems[k - 1]) : nullptr, length);
    starts[k] = Uint(span->low - 1);
    ends[k] = Uint(span->high - 1);
  }
  return Recordmap{starts, ends, Uint(count)};
}

// The map of the reverse complement of a query of querylen positions:
// record k of map becomes record count - 1 - k, its positions mirrored.
Recordmap mirroredmap(const Recordmap *map, Uint querylen)
{
  Uint *starts = static_cast<Uint *>(palloc(sizeof(Uint) * map->count));
  Uint *ends = static_cast<Uint *>(palloc(sizeof(Uint) * map->count));
  for (Uint k = 0; k < map->count; k++) {
    Uint forward = map->count - 1 - k;
    starts[k] = querylen - 1 - map->ends[forward];
    ends[k] = querylen - 1 - map->starts[forward];
  }
  return Recordmap{starts, ends, map->count};
}

// The query's record map on each strand searched.
void querymaps(Searchrequest *s, ArrayType *queryrecords)
{
  s->querymaps[0] = recordmap(&QUERYMAP, queryrecords, s->querylen);
  if (s->laststrand == 1)
    s->querymaps[1] = mirroredmap(&s->querymaps[0], s->querylen);
}

// Over all symbols a match is cut into its pieces in each record, and
// the pieces of MUMs are not the MUMs of the records: refused for a map
// of several records, of the tree (or of the whole reference the tree is
// a part of, allrecords) or of the query.
void checkmapkind(const Searchrequest *s, Uint allrecords)
{
  if (s->acgtonly || s->kind == Matchkind::maxmatch)
    return;
  if (s->map.count > 1 || allrecords > 1)
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                    errmsg("MUM searches of a multi-record tree match a, c, g and t only"),
                    errdetail("Call stree_matches with acgtonly true, or with kind 'maxmatch'.")));
  if (s->querymaps[0].count > 1)
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                    errmsg("MUM searches of a multi-record query match a, c, g and t only"),
                    errdetail("Call stree_matches with acgtonly true, or with kind 'maxmatch'.")));
}

// The tree the caller gives, else the tree argument, held past the call
// when a pin is given.
const varlena *treeofcall(const Searcharguments *args)
{
  if (args->tree != nullptr)
    return args->tree;
  if (args->pin != nullptr)
    return pintree(args->fcinfo, args->pin);
  return treeargument(args->fcinfo);
}

} // namespace

bool readrequest(Searchrequest *s, const Searcharguments *args)
{
  *s = Searchrequest{};
  s->caller = args->caller;
  if (args->kind != nullptr)
    s->kind = kindargument(args->kind);
  else
    s->kind = args->mum ? Matchkind::mumcand : Matchkind::maxmatch;
  if (args->strands != nullptr)
    strandsargument(s, args->strands);
  checkminlength(args->minlength, args->rules);
  if (args->queries != nullptr)
    batchargument(s, args->queries);
  else
    queryargument(s, args->query, args->reverse, args->rules);
  s->minlength = args->minlength == 0 ? s->querylen : Uint(args->minlength);
  s->acgtonly = args->acgtonly;
  s->stopatfirst = args->stopatfirst;
  if (args->queryrecords != nullptr)
    querymaps(s, args->queryrecords);
  bool possible = s->querylen >= s->minlength || args->queries != nullptr;
  if (!possible && args->records == nullptr)
    return false;
  initstree(&s->stree, treeofcall(args));
  if (args->records != nullptr)
    s->map = recordmap(&TREEMAP, args->records, s->stree.textlen);
  checkmapkind(s, args->allrecords);
  return possible;
}

bool batchquery(Searchrequest *s, const Searchrequest *batch, Uint k)
{
  *s = *batch;
  s->batch = Querybatch{};
  s->strands[0] = batch->batch.queries[k];
  s->strands[1] = nullptr;
  s->querylen = batch->batch.lengths[k];
  return s->strands[0] != nullptr && s->querylen >= s->minlength;
}

// Raises 22023 unless kind and strands name a kind of match and a choice
// of strands and minlength (when given) is 1 or more, with the messages
// of every search; otherwise true.
SQL_FUNCTION_INFO(reference_checksearch)
extern "C" Datum reference_checksearch(PG_FUNCTION_ARGS)
{
  Searchrequest request{};
  kindargument(PG_GETARG_TEXT_PP(0));
  strandsargument(&request, PG_GETARG_TEXT_PP(1));
  if (PG_NARGS() == 3)
    checkminlength(PG_GETARG_INT32(2), Argumentrules::current);
  PG_RETURN_BOOL(true);
}
