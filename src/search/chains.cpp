// stree_chains: collinear chains of anchors between a reference (a tree
// and its record map) and a query assembly (a text and its record map).
// The anchors are the rows of one search over both strands of a, c, g
// and t only, with both record maps, so that each lies within one record
// on either side; they are grouped by reference record, query record and
// strand in one sort, and each group is chained by the engine.
#include "search/chaining.h"

#include "intervals/intinterval.h"

#include <algorithm>
#include <cmath>
#include <tuple>

extern "C" {
#include "utils/builtins.h"
#include "utils/tuplestore.h"
}

namespace {

// The anchors of a search, gathered as the rows come.
struct Anchorlist {
  const Searchrequest *request; // the search
  Taggedanchor *anchors;        // palloc'd, grown by doubling
  std::size_t count, capacity;  // anchors held and allocated
};

[[noreturn]] void badchainargument(const char *message, const char *detail)
{
  ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("%s", message),
                  errdetail("%s", detail)));
}

// window 1 or more, minscore a number, minspan 0 or more.
Chainarguments chainarguments(int32 window, double minscore, int32 minspan)
{
  if (window < 1)
    badchainargument("invalid chaining window",
                     psprintf("The window is %d; it must be 1 or more.", window));
  if (std::isnan(minscore))
    badchainargument("invalid minimal chain score", "The minimal score must be a number.");
  if (minspan < 0)
    badchainargument("invalid minimal chain span",
                     psprintf("The minimal span is %d; it must be 0 or more.", minspan));
  return Chainarguments{Uint(window), minscore, Uint(minspan)};
}

// Keeps a search row as an anchor of its records (the driver keeps only
// rows within one record of each map).
bool gatheranchor(void *info, const Foundmatch *row)
{
  Anchorlist *list = static_cast<Anchorlist *>(info);
  const Searchrequest *r = list->request;
  const Match *m = &row->match;
  Uint querypos = row->strand == 0 ? m->queryposition
                                   : forwardposition(r->querylen, m->queryposition, m->length);
  if (list->count == list->capacity) {
    list->capacity = list->capacity == 0 ? 1024 : 2 * list->capacity;
    std::size_t bytes = sizeof(Taggedanchor) * list->capacity;
    list->anchors = static_cast<Taggedanchor *>(
        list->anchors == nullptr ? MemoryContextAllocHuge(CurrentMemoryContext, bytes)
                                 : repalloc_huge(list->anchors, bytes));
  }
  Anchor a{m->textposition - r->map.starts[row->record],
           querypos - r->querymaps[0].starts[row->queryrecord], m->length};
  list->anchors[list->count++] = Taggedanchor{row->record, row->queryrecord, row->strand, a};
  return true;
}

bool samegroup(const Taggedanchor &a, const Taggedanchor &b)
{
  return a.record == b.record && a.queryrecord == b.queryrecord && a.strand == b.strand;
}

// By group, then in the engine's chain order for the group's strand.
bool taggedbefore(const Taggedanchor &a, const Taggedanchor &b)
{
  if (!samegroup(a, b))
    return std::tie(a.record, a.queryrecord, a.strand) <
           std::tie(b.record, b.queryrecord, b.strand);
  return anchorbeforestree(&a.anchor, &b.anchor, a.strand == 1);
}

// The chaining of every group of a sorted anchor list, for a sink.
struct Chainjob {
  Anchorlist *list;         // the anchors
  Chainarguments arguments; // window and filters
  Chainsink sink;           // receives each group's chains
  void *info;               // and this
};

// Chains the count anchors of one group, starting at group.
void chaingroup(const Chainjob *job, const Taggedanchor *group, Uint count)
{
  Anchor *anchors = ALLOCSPACE(nullptr, Anchor, count);
  for (Uint k = 0; k < count; k++)
    anchors[k] = group[k].anchor;
  Chainoptions options{job->arguments.window, group->strand == 1, job->arguments.minscore,
                       job->arguments.minspan};
  Chainset set;
  chainanchorsstree(anchors, count, &options, &set);
  job->sink(job->info, group, anchors, &set);
  FREESPACE(anchors);
  freechainsstree(&set);
}

void runchains(void *arg)
{
  const Chainjob *job = static_cast<const Chainjob *>(arg);
  Taggedanchor *a = job->list->anchors;
  std::size_t n = job->list->count;
  std::sort(a, a + n, taggedbefore);
  for (std::size_t begin = 0, end; begin < n; begin = end) {
    for (end = begin + 1; end < n && samegroup(a[begin], a[end]); end++) {
    }
    chaingroup(job, a + begin, Uint(end - begin));
  }
}

// The SQL row of a chain: positions 1-based within the records.
void storechain(ReturnSetInfo *rsinfo, const Taggedanchor *group, const Chain *chain)
{
  Datum values[8] = {Int32GetDatum(int32(group->record + 1)),
                     PointerGetDatum(newiint(int32(chain->refstart + 1), int32(chain->refend))),
                     Int32GetDatum(int32(group->queryrecord + 1)),
                     PointerGetDatum(newiint(int32(chain->querystart + 1), int32(chain->queryend))),
                     CStringGetTextDatum(group->strand == 0 ? "+" : "-"),
                     Int32GetDatum(int32(chain->count)),
                     Int64GetDatum(int64(chain->anchoredbases)),
                     Float8GetDatum(chain->score)};
  bool nulls[8] = {};
  tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
}

void storechains(void *info, const Taggedanchor *group, const Anchor *, const Chainset *chains)
{
  ReturnSetInfo *rsinfo = static_cast<ReturnSetInfo *>(info);
  for (Uint c = 0; c < chains->count; c++)
    storechain(rsinfo, group, &chains->chains[c]);
}

} // namespace

void readchainsearch(FunctionCallInfo fcinfo, const char *caller, int first, Chainsearch *search)
{
  Searcharguments args{};
  args.caller = caller;
  args.rules = Argumentrules::current;
  args.fcinfo = fcinfo;
  args.records = PG_GETARG_ARRAYTYPE_P(1);
  args.query = PG_GETARG_TEXT_PP(2);
  args.queryrecords = PG_GETARG_ARRAYTYPE_P(3);
  args.kind = PG_GETARG_TEXT_PP(first);
  args.strands = cstring_to_text("both");
  args.minlength = PG_GETARG_INT32(first + 1);
  args.acgtonly = true;
  search->possible = readrequest(&search->request, &args);
  search->arguments = chainarguments(PG_GETARG_INT32(first + 2), PG_GETARG_FLOAT8(first + 3),
                                     PG_GETARG_INT32(first + 4));
}

void runchainsearch(const Chainsearch *search, Chainsink sink, void *info)
{
  Anchorlist list{&search->request, nullptr, 0, 0};
  runsearch(&search->request, gatheranchor, &list);
  Chainjob job{&list, search->arguments, sink, info};
  runengine(&job, runchains, &job);
}

// Chains of MUMs or maximal matches between a reference's records and a
// query's records, on both strands, materialised.
SQL_FUNCTION_INFO(stree_chains)
extern "C" Datum stree_chains(PG_FUNCTION_ARGS)
{
  Chainsearch search;
  readchainsearch(fcinfo, "stree_chains", 4, &search);
  InitMaterializedSRF(fcinfo, MAT_SRF_USE_EXPECTED_DESC);
  if (search.possible)
    runchainsearch(&search, storechains, fcinfo->resultinfo);
  return Datum(0);
}
