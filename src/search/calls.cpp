// Running the driver for an SQL function: value per call, the search
// kept in the multi-call memory context from row to row, or to the end
// within one call. The engine works on blocks of its own space manager;
// every block taken for a search carries an owner tag and is released
// when the search ends, however it ends.
#include "search/search.h"

extern "C" {
#include "access/htup_details.h"
}

// ===================================================================
// Value per call
// ===================================================================

namespace {

// A value-per-call search and what it holds, in the multi-call memory
// context; its address is the owner tag of its engine blocks.
struct Rowsearch {
  Matchsearch search;            // the driver
  Treepin pin;                   // the tree the search reads
  MemoryContextCallback release; // calls releaserowsearch
  bool started;                  // the search was started: it can have rows
  const void *rowdata;           // what the caller's rows need, or null
};

} // namespace

// Joins the scan's threads (parked between rows), releases the engine
// blocks tagged owner and the hold on the tree; the number of blocks
// released.
static Uint releasescanhold(Matchscan *scan, const void *owner, Treepin *pin)
{
  if (scan->workers != nullptr)
    endmatchscan(scan);
  Uint released = wrapspaceowner(owner);
  releasetree(pin);
  return released;
}

// Releases what a search holds when its multi-call context goes: at end
// of set, LIMIT, a closed cursor or an error.
static void releaserowsearch(void *arg)
{
  Rowsearch *row = static_cast<Rowsearch *>(arg);
  Uint released = releasescanhold(&row->search.scan, row, &row->pin);
  if (row->started)
    elog(DEBUG1, "%s scan released %u engine blocks, %u remain live", row->search.request.caller,
         released, getspaceusage().blocks);
}

static void checkrecordresult(TypeFuncClass kind)
{
  if (kind != TYPEFUNC_COMPOSITE)
    ereport(ERROR,
            (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
             errmsg("function returning record called in context that cannot accept type record")));
}

// The type of the rows, blessed so that they can be returned as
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

bool beginrowsearch(FunctionCallInfo fcinfo, FuncCallContext *funcctx, Argumentreader readargs,
                    const void *rowdata)
{
  MemoryContext previous = MemoryContextSwitchTo(funcctx->multi_call_memory_ctx);
  Rowsearch *row = static_cast<Rowsearch *>(funcctx->user_fctx);
  if (row == nullptr) {
    row = static_cast<Rowsearch *>(palloc0(sizeof(Rowsearch)));
    row->release.func = releaserowsearch;
    row->release.arg = row;
    // Registered first: an error in the arguments releases the tree too.
    MemoryContextRegisterResetCallback(funcctx->multi_call_memory_ctx, &row->release);
    funcctx->user_fctx = row;
  }
  Searcharguments args{};
  args.fcinfo = fcinfo;
  args.pin = &row->pin;
  args.rowdata = rowdata;
  readargs(fcinfo, &args);
  Searchrequest request;
  row->started = readrequest(&request, &args);
  if (row->started) {
    if (funcctx->tuple_desc == nullptr)
      funcctx->tuple_desc = rowdescriptor(fcinfo);
    startsearch(&row->search, &request);
  }
  row->rowdata = args.rowdata;
  MemoryContextSwitchTo(previous);
  return row->started;
}

void endrowsearch(FuncCallContext *funcctx)
{
  Rowsearch *row = static_cast<Rowsearch *>(funcctx->user_fctx);
  releasescanhold(&row->search.scan, row, &row->pin);
  row->search = Matchsearch{};
  row->started = false;
}

namespace {

// One step of a value-per-call search: the next row, if any.
struct Rowstep {
  Matchsearch *search; // the search
  Foundmatch *found;   // the row found
  bool have;           // whether there was one
};

void runstep(void *arg)
{
  Rowstep *step = static_cast<Rowstep *>(arg);
  step->have = nextfound(step->search, step->found);
}

} // namespace

bool nextrowsearch(FuncCallContext *funcctx, Foundmatch *found)
{
  Rowsearch *row = static_cast<Rowsearch *>(funcctx->user_fctx);
  Rowstep step{&row->search, found, false};
  runengine(row, runstep, &step);
  return step.have;
}

const Searchrequest *rowsearchrequest(FuncCallContext *funcctx)
{
  return &static_cast<Rowsearch *>(funcctx->user_fctx)->search.request;
}

const void *rowsearchdata(FuncCallContext *funcctx)
{
  return static_cast<Rowsearch *>(funcctx->user_fctx)->rowdata;
}

// ===================================================================
// To the end
// ===================================================================

namespace {

// A search run to the end, every row handed to a function.
struct Searchjob {
  Matchsearch search;  // the driver
  Rowfunction process; // receives the rows
  void *info;          // its data
};

void runjob(void *arg)
{
  Searchjob *job = static_cast<Searchjob *>(arg);
  Foundmatch found;
  while (nextfound(&job->search, &found) && job->process(job->info, &found)) {
  }
  endsearch(&job->search);
}

} // namespace

void runsearch(const Searchrequest *request, Rowfunction process, void *info)
{
  Searchjob job;
  startsearch(&job.search, request);
  job.process = process;
  job.info = info;
  runengine(&job, runjob, &job);
}
