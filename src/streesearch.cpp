// The maximal-match and MUM-candidate searches over a stored tree:
// maxmatch (one row per call), maxmatch0 (materialised) and maxmatchcount,
// all driving the engine's match scan. The engine works on blocks of its
// own space manager; every block taken for a call or a scan carries an
// owner tag and is released when that call or scan ends, however it ends.
// A scan of a long query may run threads, but only inside one
// nextmatchscan call, which joins them before it returns, an error
// leaves it or the backend exits.
#include "stree.h"

#include "progress.h"

#include <algorithm>

extern "C" {
#include "access/htup_details.h"
#include "access/parallel.h"
#include "funcapi.h"
#include "miscadmin.h"
#include "optimizer/cost.h"
#include "utils/guc.h"
#include "utils/tuplestore.h"
}

// ===================================================================
// Threads of a search
// ===================================================================

static int searchthreadsetting = 8;    // seqmora.search_threads
static int maxsearchthreadsetting = 8; // seqmora.max_search_threads

void definesearchsettings()
{
  DefineCustomIntVariable(
      "seqmora.search_threads", "Most threads one search of a long query may use.",
      "Further capped by seqmora.max_search_threads and max_parallel_workers_per_gather + 1, "
      "and 1 inside parallel workers; 1 searches in the backend alone.",
      &searchthreadsetting, 8, 1, int(SCANMAXTHREADS), PGC_USERSET, 0, nullptr, nullptr, nullptr);
  DefineCustomIntVariable(
      "seqmora.max_search_threads", "Most threads a search in one backend may use.",
      "Only superusers may set it; seqmora.search_threads lowers it per session.",
      &maxsearchthreadsetting, 8, 1, int(SCANMAXTHREADS), PGC_SUSET, 0, nullptr, nullptr, nullptr);
}

// The scan options of a search in this backend: threads under the
// server's parallelism limits and the superuser's bound, watched at exit.
Scanoptions searchoptions()
{
  Scanoptions options{};
  int threads =
      std::min({searchthreadsetting, maxsearchthreadsetting, max_parallel_workers_per_gather + 1});
  options.threads = IsParallelWorker() ? 1 : Uint(std::max(threads, 1));
  if (options.threads > 1)
    watchbackendexit();
  return options;
}

// The interrupt check of a scan's steps. A termination (a fast shutdown,
// pg_terminate_backend) or a lost client always ends the process from
// inside CHECK_FOR_INTERRUPTS, and exit callbacks registered after the
// module's run before it (a session's first temporary table registers
// one, which aborts the transaction and frees the query): so the threads
// of a refill under way stop first.
static void checkscaninterrupts()
{
  if ((ProcDiePending || ClientConnectionLost) && InterruptHoldoffCount == 0 &&
      CritSectionCount == 0)
    haltscanthreads();
  CHECK_FOR_INTERRUPTS();
}

// The next row of a scan; an error on the way (a cancel, exhausted
// memory) first ends the scan, its threads joined; a termination stops
// them before it exits.
bool nextscanrow(Matchscan *scan, Match *row)
{
  bool found = false;
  Interrupthandler previous = setinterrupthandler(checkscaninterrupts);
  PG_TRY();
  {
    found = nextmatchscan(scan, row);
  }
  PG_CATCH();
  {
    setinterrupthandler(previous);
    endmatchscan(scan);
    PG_RE_THROW();
  }
  PG_END_TRY();
  setinterrupthandler(previous);
  return found;
}

// ===================================================================
// Resumable scans (maxmatch)
// ===================================================================

// The state of one maxmatch scan; lives in the multi-call memory context
// next to the copy of the query, and the tree it reads lives as long.
struct Matchcursor {
  Suffixtree stree;        // loaded over the stored value
  Matchscan scan;          // the engine's scan
  Progressreport progress; // the scan's progress notices
};

// Sets a cursor over a stored tree and a query, both owned by the caller
// for the cursor's life.
static void startcursor(Matchcursor *cursor, const varlena *tree, const text *query,
                        bool mumcandidates, Uint minlength)
{
  initstree(&cursor->stree, tree);
  Scanoptions options = searchoptions();
  startmatchscan(&cursor->scan, &cursor->stree, reinterpret_cast<const Uchar *>(VARDATA(query)),
                 Uint(VARSIZE(query) - VARHDRSZ), minlength, mumcandidates, &options);
}

// ===================================================================
// Match search functions
// ===================================================================

static bool nulls[3] = {false, false, false};

// The SQL row of a match: length, 1-based reference and query positions.
static void matchvalues(Datum values[3], Uint length, Uint textposition, Uint queryposition)
{
  values[0] = Int32GetDatum(int32(length));
  values[1] = Int32GetDatum(int32(textposition + 1));
  values[2] = Int32GetDatum(int32(queryposition + 1));
}

// The query's characters after the alphabet check, and the minimal length
// after defaulting (0: the whole query).
struct Searchargs {
  const Uchar *query; // query characters
  Uint querylen;      // their number
  Uint minlength;     // minimal match length
  bool mum;           // MUM candidates rather than maximal matches
};

static Searchargs searchargs(const text *query, bool mum, int32 minlength)
{
  Searchargs args;
  args.query = reinterpret_cast<const Uchar *>(VARDATA_ANY(query));
  args.querylen = Uint(VARSIZE_ANY_EXHDR(query));
  checksequence(args.query, args.querylen, ERRCODE_INVALID_PARAMETER_VALUE);
  args.minlength = minlength == 0 ? args.querylen : Uint(minlength);
  args.mum = mum;
  return args;
}

// A query shorter than the minimal length (negative counts as huge) has
// no match.
static bool nomatchpossible(const Searchargs *args)
{
  return args->querylen < args->minlength;
}

// Receives one row of a search; false ends the search.
using Rowfunction = bool (*)(void *info, const Match *row);

// One search over a stored tree, every row handed to a function.
struct Searchjob {
  Suffixtree stree;       // the loaded tree
  Matchscan scan;         // the scan
  const Searchargs *args; // query, mode and minimal length
  Rowfunction process;    // receives the rows
  void *info;             // its data
};

static void runsearch(void *arg)
{
  Searchjob *job = static_cast<Searchjob *>(arg);
  const Searchargs *args = job->args;
  Scanoptions options = searchoptions();
  startmatchscan(&job->scan, &job->stree, args->query, args->querylen, args->minlength, args->mum,
                 &options);
  Match row;
  while (nextscanrow(&job->scan, &row) && job->process(job->info, &row)) {
  }
  endmatchscan(&job->scan);
}

static void searchstree(const varlena *tree, const Searchargs *args, Rowfunction process,
                        void *info)
{
  Searchjob job;
  initstree(&job.stree, tree);
  job.args = args;
  job.process = process;
  job.info = info;
  runengine(&job, runsearch, &job);
}

// The counting state of maxmatchcount.
struct Matchcount {
  Progressreport progress; // the search's progress notices
  std::uint64_t count;     // matches so far, up to one past the int32 range
  bool stopatfirst;        // end the search after the first
};

// Counts a match; ends the search after the first when asked, or once
// the count leaves the int32 range.
static bool countrow(void *info, const Match *row)
{
  Matchcount *count = static_cast<Matchcount *>(info);
  reportprogress(&count->progress, row->queryposition);
  count->count++;
  return !count->stopatfirst && count->count <= std::uint64_t(PG_INT32_MAX);
}

// Where maxmatch0 puts its rows.
struct Rowsink {
  Progressreport progress; // the search's progress notices
  ReturnSetInfo *rsinfo;   // the result set, set up by InitMaterializedSRF
};

// Puts a row into maxmatch0's result set.
static bool storerow(void *info, const Match *row)
{
  Rowsink *sink = static_cast<Rowsink *>(info);
  ReturnSetInfo *rsinfo = sink->rsinfo;
  reportprogress(&sink->progress, row->queryposition);
  Datum values[3];
  matchvalues(values, row->length, row->textposition, row->queryposition);
  tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
  return true;
}

static void checkmaterialise(const ReturnSetInfo *rsinfo)
{
  if (rsinfo == nullptr || !IsA(rsinfo, ReturnSetInfo) ||
      (rsinfo->allowedModes & SFRM_Materialize) == 0 || rsinfo->expectedDesc == nullptr)
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                    errmsg("set-valued function called in context that cannot accept a set")));
}

// Number of matches, or 0/1 with stopatfirst.
SQL_FUNCTION_INFO(maxmatchcount)
extern "C" Datum maxmatchcount(PG_FUNCTION_ARGS)
{
  Searchargs args = searchargs(PG_GETARG_TEXT_PP(1), PG_GETARG_BOOL(2), PG_GETARG_INT32(3));
  Matchcount count{Progressreport{}, 0, PG_GETARG_BOOL(4)};
  startprogress(&count.progress, "maxmatchcount", args.querylen);
  if (!nomatchpossible(&args))
    searchstree(treeargument(fcinfo), &args, countrow, &count);
  if (count.count > std::uint64_t(PG_INT32_MAX))
    ereport(ERROR, (errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
                    errmsg("maxmatchcount result out of range"),
                    errdetail("There are more than %d matches.", PG_INT32_MAX)));
  reportprogress(&count.progress, args.querylen);
  PG_RETURN_INT32(int32(count.count));
}

// All matches at once, materialised in a tuple store.
SQL_FUNCTION_INFO(maxmatch0)
extern "C" Datum maxmatch0(PG_FUNCTION_ARGS)
{
  ReturnSetInfo *rsinfo = reinterpret_cast<ReturnSetInfo *>(fcinfo->resultinfo);
  Searchargs args = searchargs(PG_GETARG_TEXT_PP(1), PG_GETARG_BOOL(2), PG_GETARG_INT32(3));
  if (nomatchpossible(&args)) {
    if (rsinfo != nullptr && IsA(rsinfo, ReturnSetInfo))
      rsinfo->isDone = ExprEndResult;
    PG_RETURN_NULL();
  }
  checkmaterialise(rsinfo);
  InitMaterializedSRF(fcinfo, MAT_SRF_USE_EXPECTED_DESC);
  Rowsink sink{Progressreport{}, rsinfo};
  startprogress(&sink.progress, "maxmatch0", args.querylen);
  searchstree(treeargument(fcinfo), &args, storerow, &sink);
  reportprogress(&sink.progress, args.querylen);
  return Datum(0);
}

Uint releasescanhold(Matchscan *scan, const void *owner, Treepin *pin)
{
  if (scan->workers != nullptr)
    endmatchscan(scan);
  Uint released = wrapspaceowner(owner);
  releasetree(pin);
  return released;
}

// What a maxmatch scan releases when its multi-call context goes: at end
// of set, LIMIT, a closed cursor or an error.
struct Scanhold {
  MemoryContextCallback release; // calls releasescan
  Matchcursor *cursor;           // owner of the scan's engine blocks
  Treepin pin;                   // the tree the scan reads
};

// Releases what a maxmatch scan holds and reports the blocks released.
static void releasescan(void *arg)
{
  Scanhold *hold = static_cast<Scanhold *>(arg);
  Uint released = releasescanhold(&hold->cursor->scan, hold->cursor, &hold->pin);
  elog(DEBUG1, "maxmatch scan released %u engine blocks, %u remain live", released,
       getspaceusage().blocks);
}

static void checkrecordresult(TypeFuncClass kind)
{
  if (kind != TYPEFUNC_COMPOSITE)
    ereport(ERROR,
            (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
             errmsg("function returning record called in context that cannot accept type record")));
}

// The type of maxmatch's rows, blessed so that they can be returned as
// composite values. Each executor call site gives the type it expects
// and computed once; looking it up from the function's declaration (its
// OUT parameters) costs some thousands of instructions, more than a
// short query's search.
static TupleDesc rowdescriptor(FunctionCallInfo fcinfo)
{
  ReturnSetInfo *rsinfo = reinterpret_cast<ReturnSetInfo *>(fcinfo->resultinfo);
  TupleDesc desc;
  if (rsinfo != nullptr && IsA(rsinfo, ReturnSetInfo) && rsinfo->expectedDesc != nullptr)
    desc = CreateTupleDescCopy(rsinfo->expectedDesc);
  else
    checkrecordresult(get_call_result_type(fcinfo, nullptr, &desc));
  return BlessTupleDesc(desc);
}

// Starting a scan: the cursor, the tree it reads and its query.
struct Scanstart {
  Matchcursor *cursor;    // the cursor to set
  const varlena *tree;    // the stored tree, kept for the scan's life
  const text *query;      // copy of the query (4-byte header)
  const Searchargs *args; // mode and minimal length
};

static void runstart(void *arg)
{
  Scanstart *start = static_cast<Scanstart *>(arg);
  startcursor(start->cursor, start->tree, start->query, start->args->mum, start->args->minlength);
}

// Sets up a scan in the multi-call memory context; false when it has no row.
static bool beginmaxmatch(FunctionCallInfo fcinfo, FuncCallContext *funcctx)
{
  MemoryContext previous = MemoryContextSwitchTo(funcctx->multi_call_memory_ctx);
  text *query = reinterpret_cast<text *>(PG_DETOAST_DATUM_COPY(PG_GETARG_DATUM(1)));
  Searchargs args = searchargs(query, PG_GETARG_BOOL(2), PG_GETARG_INT32(3));
  if (nomatchpossible(&args)) {
    MemoryContextSwitchTo(previous);
    return false;
  }
  funcctx->tuple_desc = rowdescriptor(fcinfo);
  Matchcursor *cursor = static_cast<Matchcursor *>(palloc0(sizeof(Matchcursor)));
  Scanhold *hold = static_cast<Scanhold *>(palloc0(sizeof(Scanhold)));
  hold->release.func = releasescan;
  hold->release.arg = hold;
  hold->cursor = cursor;
  MemoryContextRegisterResetCallback(funcctx->multi_call_memory_ctx, &hold->release);
  Scanstart start{cursor, pintree(fcinfo, &hold->pin), query, &args};
  runengine(cursor, runstart, &start);
  startprogress(&cursor->progress, "maxmatch", args.querylen);
  funcctx->user_fctx = cursor;
  MemoryContextSwitchTo(previous);
  return true;
}

// One step of a scan: the next row, if any.
struct Scanstep {
  Matchcursor *cursor; // the scan
  Match row;           // the row found
  bool found;          // whether there was one
};

static void runstep(void *arg)
{
  Scanstep *step = static_cast<Scanstep *>(arg);
  step->found = nextscanrow(&step->cursor->scan, &step->row);
}

// All matches, one row per call.
SQL_FUNCTION_INFO(maxmatch)
extern "C" Datum maxmatch(PG_FUNCTION_ARGS)
{
  FuncCallContext *funcctx;
  if (SRF_IS_FIRSTCALL()) {
    funcctx = SRF_FIRSTCALL_INIT();
    if (!beginmaxmatch(fcinfo, funcctx))
      SRF_RETURN_DONE(funcctx);
  }
  funcctx = SRF_PERCALL_SETUP();
  Scanstep step{static_cast<Matchcursor *>(funcctx->user_fctx), Match{}, false};
  runengine(step.cursor, runstep, &step);
  reportprogress(&step.cursor->progress,
                 step.found ? step.row.queryposition : step.cursor->progress.total);
  if (!step.found)
    SRF_RETURN_DONE(funcctx);
  Datum values[3];
  matchvalues(values, step.row.length, step.row.textposition, step.row.queryposition);
  HeapTuple tuple = heap_form_tuple(funcctx->tuple_desc, values, nulls);
  SRF_RETURN_NEXT(funcctx, HeapTupleGetDatum(tuple));
}
