// stree_matches: maximal matches, MUM candidates or MUMs between a tree
// and a query on one or both strands, one row per call. Each strand is
// searched by the resumable scan of the stored tree: the whole strand,
// or each of its a/c/g/t runs when only those may match; a long run is
// scanned by several threads (seqmora.search_threads), but only inside
// one call, which joins them before it returns or an error leaves it.
// Reverse-strand rows are turned into forward query positions; with a
// record map, tree positions into positions in a record.
#include "stree.h"
// The engine header comes before any server header.
#include "intinterval.h"
#include "revcomp.h"

#include <cstring>

extern "C" {
#include "access/htup_details.h"
#include "funcapi.h"
#include "utils/array.h"
#include "utils/builtins.h"
}

namespace {

enum class Kind { maxmatch, mumcand, mum };

// A search in progress; lives in the multi-call memory context with the
// tree, the query and its reverse complement. Its engine blocks carry
// its address as owner tag.
struct Matchsearch {
  Suffixtree stree;        // loaded over the stored tree
  Treepin pin;             // holds the stored tree for the search
  Matchscan scan;          // the scan of the current run
  bool scanning;           // the scan was started
  const Uchar *strands[2]; // the query, forward and reverse complemented
  Uint querylen;           // query length
  Kind kind;               // what is reported
  Uint minlength;          // minimal match length
  bool acgtonly;           // matches of a, c, g and t only
  Uint strand;             // 0 forward, 1 reverse
  Uint laststrand;         // the last strand searched
  Recordmap map;           // records of the tree; count 0 without a map
  Uint runfrom;            // where the next run of the strand is looked for
  Uint runstart;           // start of the run being scanned
  bool inrun;              // a run is being scanned
  Match rest;              // what follows the pieces taken from a match
  Match *mums;             // MUMs of the strand (engine block), or null
  Uint mumcount, mumnext;  // their number, the next to return
  bool mumsready;          // the strand's MUMs are collected
};

// A row before its SQL form: strand, match and record.
struct Foundmatch {
  Uint strand;
  Match match;
  Uint record;
};

// The next run of the strand to scan, at least minlength long; false
// when the strand has none left.
bool nextrun(Matchsearch *s, Uint *start, Uint *len)
{
  const Uchar *query = s->strands[s->strand];
  for (;;) {
    if (s->acgtonly) {
      *len = nextacgtrun(query, s->querylen, s->runfrom, start);
    } else {
      *start = s->runfrom;
      *len = s->querylen - s->runfrom;
    }
    if (*len == 0)
      return false;
    s->runfrom = *start + *len;
    if (*len >= s->minlength)
      return true;
  }
}

// The next match of the strand, query positions of the whole strand.
bool nextstrandmatch(Matchsearch *s, Match *m)
{
  for (;;) {
    if (s->inrun && nextscanrow(&s->scan, m)) {
      m->queryposition += s->runstart;
      return true;
    }
    Uint start, len;
    s->inrun = nextrun(s, &start, &len);
    if (!s->inrun)
      return false;
    s->runstart = start;
    if (s->scanning)
      endmatchscan(&s->scan);
    Scanoptions options = searchoptions();
    startmatchscan(&s->scan, &s->stree, s->strands[s->strand] + start, len, s->minlength,
                   s->kind != Kind::maxmatch, &options);
    s->scanning = true;
  }
}

// Collects the strand's MUM candidates and keeps its MUMs.
void collectmums(Matchsearch *s)
{
  Uint capacity = 0;
  s->mumcount = s->mumnext = 0;
  Match m;
  while (nextstrandmatch(s, &m)) {
    if (s->mumcount == capacity) {
      capacity = capacity == 0 ? 1024 : 2 * capacity;
      s->mums = ALLOCSPACE(s->mums, Match, capacity);
    }
    s->mums[s->mumcount++] = m;
  }
  s->mumcount = selecttruemums(s->mums, s->mumcount);
  s->mumsready = true;
}

// Moves to the next strand; false after the last.
bool nextstrand(Matchsearch *s)
{
  if (s->strand == s->laststrand)
    return false;
  s->strand++;
  s->runfrom = 0;
  s->inrun = false;
  s->mumsready = false;
  return true;
}

// The record of the map whose span holds all of m, or map->count when
// none does: m lies at least partly in a gap.
Uint spanrecord(const Recordmap *map, const Match *m)
{
  Uint r = findrecord(map, m->textposition);
  return r < map->count && m->textposition + m->length - 1 <= map->ends[r] ? r : map->count;
}

// The next match of the current strand, of the kind searched; false at
// the strand's end.
bool nextkindmatch(Matchsearch *s, Match *m)
{
  if (s->kind != Kind::mum)
    return nextstrandmatch(s, m);
  if (!s->mumsready)
    collectmums(s);
  if (s->mumnext == s->mumcount)
    return false;
  *m = s->mums[s->mumnext++];
  return true;
}

// The next row of the search; false at its end. With a map, a maximal
// match is cut at the ends of the spans (each piece is a maximal match of
// its span), while a MUM or MUM candidate, whose piece need not be one,
// is kept only when it lies within one span. Engine code.
bool nextfound(Matchsearch *s, Foundmatch *found)
{
  bool cut = s->map.count > 0 && s->kind == Kind::maxmatch;
  for (;;) {
    found->strand = s->strand;
    if (cut && s->rest.length > 0 &&
        nextrecordpiece(&s->map, &s->rest, s->minlength, &found->match, &found->record))
      return true;
    Match m;
    if (!nextkindmatch(s, &m)) {
      if (!nextstrand(s))
        return false;
      continue;
    }
    if (cut) {
      s->rest = m;
      continue;
    }
    found->match = m;
    found->record = s->map.count > 0 ? spanrecord(&s->map, &m) : 0;
    if (s->map.count == 0 || found->record < s->map.count)
      return true;
  }
}

struct Searchstep {
  Matchsearch *search;
  Foundmatch found;
  bool have;
};

void runstep(void *arg)
{
  Searchstep *step = static_cast<Searchstep *>(arg);
  step->have = nextfound(step->search, &step->found);
}

// Releases the search's engine blocks and its hold on the tree when its
// multi-call context goes: at the end, LIMIT, a closed cursor or an error.
void releasesearch(void *arg)
{
  Matchsearch *search = static_cast<Matchsearch *>(arg);
  releasescanhold(&search->scan, search, &search->pin);
}

[[noreturn]] void badargument(const char *message, const char *detail)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("%s", message),
                  errdetail("%s", detail)));
}

Kind kindargument(const text *arg)
{
  char *kind = text_to_cstring(arg);
  if (strcmp(kind, "maxmatch") == 0)
    return Kind::maxmatch;
  if (strcmp(kind, "mumcand") == 0)
    return Kind::mumcand;
  if (strcmp(kind, "mum") == 0)
    return Kind::mum;
  badargument("invalid match kind",
              "The kind is 'maxmatch' (maximal matches), 'mumcand' (MUM candidates) or 'mum'.");
}

// Sets the first and last strand from the strands argument.
void strandsargument(Matchsearch *s, const text *arg)
{
  char *strands = text_to_cstring(arg);
  if (strcmp(strands, "forward") == 0 || strcmp(strands, "both") == 0)
    s->strand = 0;
  else if (strcmp(strands, "reverse") == 0)
    s->strand = 1;
  else
    badargument("invalid strands", "The strands are 'forward', 'reverse' or 'both'.");
  s->laststrand = strcmp(strands, "forward") == 0 ? 0 : 1;
}

[[noreturn]] void badspan(int record, const Iint *span, const char *problem)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("invalid record map"),
                  errdetail("Record %d spans (%d,%d), which %s.", record, span->low, span->high,
                            problem)));
}

// Checks the span of record k (1-based) against the span before it (null
// for the first) and a tree of textlen positions.
void checkspan(int k, const Iint *span, const Iint *before, Uint textlen)
{
  if (span->low > span->high)
    badspan(k, span, "holds no position");
  if (span->low < 1)
    badspan(k, span, "starts before the tree's first position, 1");
  if (Uint(span->high) > textlen)
    badspan(k, span, psprintf("ends past the tree's last position, %u", textlen));
  if (before != nullptr && span->low <= before->high)
    badspan(k, span, psprintf("does not start after record %d's end, %d", k - 1, before->high));
}

// The record map from an int_interval[] of 1-based tree positions, checked
// against the tree's length: spans ascend without overlapping, inside the
// tree; they may leave gaps or touch.
void recordmap(Matchsearch *s, ArrayType *records, Uint textlen)
{
  if (ARR_NDIM(records) > 1)
    badargument("invalid record map", "The record map is a one-dimensional int_interval[].");
  Datum *elems;
  bool *nulls;
  int count;
  deconstruct_array(records, ARR_ELEMTYPE(records), 8, false, TYPALIGN_INT, &elems, &nulls, &count);
  if (count == 0)
    badargument("invalid record map", "The record map holds no record.");
  Uint *starts = static_cast<Uint *>(palloc(sizeof(Uint) * size_t(count)));
  Uint *ends = static_cast<Uint *>(palloc(sizeof(Uint) * size_t(count)));
  for (int k = 0; k < count; k++) {
    if (nulls[k])
      ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("invalid record map"),
                      errdetail("The span of record %d is NULL.", k + 1)));
    const Iint *span = DatumGetIint(elems[k]);
    checkspan(k + 1, span, k > 0 ? DatumGetIint(elems[k - 1]) : nullptr, textlen);
    starts[k] = Uint(span->low - 1);
    ends[k] = Uint(span->high - 1);
  }
  s->map = Recordmap{starts, ends, Uint(count)};
}

// The query, checked, and its reverse complement when the reverse strand
// is searched.
void queryargument(Matchsearch *s, const text *query)
{
  const Uchar *q = reinterpret_cast<const Uchar *>(VARDATA_ANY(query));
  s->querylen = Uint(VARSIZE_ANY_EXHDR(query));
  if (s->querylen > 0)
    checksequence(q, s->querylen, ERRCODE_INVALID_PARAMETER_VALUE);
  Uchar *copy = static_cast<Uchar *>(palloc(s->querylen + 1));
  memcpy(copy, q, s->querylen);
  s->strands[0] = copy;
  if (s->laststrand == 1) {
    Uchar *reverse = static_cast<Uchar *>(palloc(s->querylen + 1));
    reversecomplement(reinterpret_cast<const char *>(q), reinterpret_cast<char *>(reverse),
                      s->querylen);
    s->strands[1] = reverse;
  }
}

// Sets up a search in the multi-call memory context; false when it can
// have no row.
bool beginsearch(FunctionCallInfo fcinfo, FuncCallContext *funcctx)
{
  bool withmap = PG_NARGS() == 7;
  int a = withmap ? 1 : 0; // arguments after the map are shifted by one
  MemoryContext previous = MemoryContextSwitchTo(funcctx->multi_call_memory_ctx);
  Matchsearch *s = static_cast<Matchsearch *>(palloc0(sizeof(Matchsearch)));
  MemoryContextCallback *release =
      static_cast<MemoryContextCallback *>(palloc0(sizeof(MemoryContextCallback)));
  release->func = releasesearch;
  release->arg = s;
  MemoryContextRegisterResetCallback(funcctx->multi_call_memory_ctx, release);
  s->kind = kindargument(PG_GETARG_TEXT_PP(a + 2));
  strandsargument(s, PG_GETARG_TEXT_PP(a + 3));
  int32 minlength = PG_GETARG_INT32(a + 4);
  if (minlength < 1)
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("invalid minimal length"),
                    errdetail("The minimal length is %d; it must be 1 or more.", minlength)));
  s->minlength = Uint(minlength);
  s->acgtonly = PG_GETARG_BOOL(a + 5);
  queryargument(s, PG_GETARG_TEXT_PP(a + 1));
  initstree(&s->stree, pintree(fcinfo, &s->pin));
  if (withmap) {
    recordmap(s, PG_GETARG_ARRAYTYPE_P(1), s->stree.textlen);
    if (!s->acgtonly && s->kind != Kind::maxmatch && s->map.count > 1)
      ereport(ERROR,
              (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
               errmsg("MUM searches of a multi-record tree match a, c, g and t only"),
               errdetail("Call stree_matches with acgtonly true, or with kind 'maxmatch'.")));
  }
  TupleDesc desc;
  if (get_call_result_type(fcinfo, nullptr, &desc) != TYPEFUNC_COMPOSITE)
    elog(ERROR, "function returning record called in context that cannot accept type record");
  funcctx->tuple_desc = BlessTupleDesc(desc);
  funcctx->user_fctx = s;
  MemoryContextSwitchTo(previous);
  return s->querylen >= s->minlength;
}

// The SQL row: strand, length, reference position (in its record) and
// forward query position, 1-based, and the record number.
HeapTuple matchtuple(const Matchsearch *s, TupleDesc desc, const Foundmatch *f)
{
  const Match *m = &f->match;
  Uint refpos = m->textposition - (s->map.count > 0 ? s->map.starts[f->record] : 0);
  Uint querypos =
      f->strand == 0 ? m->queryposition : forwardposition(s->querylen, m->queryposition, m->length);
  Datum values[5] = {CStringGetTextDatum(f->strand == 0 ? "+" : "-"),
                     Int32GetDatum(int32(m->length)), Int32GetDatum(int32(refpos + 1)),
                     Int32GetDatum(int32(querypos + 1)), Int32GetDatum(int32(f->record + 1))};
  bool nulls[5] = {};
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
    if (!beginsearch(fcinfo, funcctx))
      SRF_RETURN_DONE(funcctx);
  }
  funcctx = SRF_PERCALL_SETUP();
  Searchstep step{static_cast<Matchsearch *>(funcctx->user_fctx), Foundmatch{}, false};
  runengine(step.search, runstep, &step);
  if (!step.have)
    SRF_RETURN_DONE(funcctx);
  SRF_RETURN_NEXT(funcctx,
                  HeapTupleGetDatum(matchtuple(step.search, funcctx->tuple_desc, &step.found)));
}
