// stree_matches over a batch of queries (reads): the rows of one
// stree_matches call per query, tagged with the query's number, found
// by one scan of many queries at once. Reads are short: searched one by
// one, each pays a call and a walk that waits on every load alone; the
// batch scan interleaves the walks of different reads and shares them
// out over the search threads as the slices of a long query are. The
// strands and a/c/g/t runs of the queries are scanned in chunks; the
// matches of each query are then taken through the driver as those of a
// search of that query alone, which cuts them by the record map and
// sifts MUMs as it does there.
#include "search/search.h"

#include "sequences/revcomp.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include "utils/builtins.h"
#include "utils/memutils.h"
#include "utils/tuplestore.h"
}

namespace {

// Strand symbols one scan of a batch takes at least, unless the batch
// ends first. The joined texts are reused from chunk to chunk, so their
// pages are faulted in once: a larger chunk saves a scan's start-up but
// costs more in first touches than that (64M: a quarter of a second).
constexpr Uint CHUNKSYMBOLS = Uint(1) << 24;

// Where a text of a chunk's scan comes from.
struct Segment {
  Uint query;  // query of the batch
  Uint strand; // 0 forward, 1 reverse
  Uint offset; // where the text starts in the strand
};

// A run of a query's forward strand that is scanned.
struct Run {
  Uint start;  // its first position
  Uint length; // its symbols
};

// The matches found on one strand of the query gathered, in scan order.
struct Matchlist {
  Match *rows;   // palloc'd, or null
  Uint count;    // rows held
  Uint capacity; // rows allocated
};

// A batch search in progress: plain data in the call's memory; its
// address is the owner tag of its engine blocks.
struct Batchsearch {
  const Searchrequest *request; // the batch
  ReturnSetInfo *rsinfo;        // the tuplestore the rows go to
  MemoryContext rowcontext;     // the values of the rows of one query
  Uint nextquery;               // first query of the next chunk
  Batchtexts texts;             // the runs of the chunk's strands, joined; reused
  Segment *segments;            // where each comes from
  Uint segmentcapacity;         // entries allocated
  Run *runs;                    // the forward runs of the query being added
  Uint runcapacity;             // entries allocated
  Uint current;                 // query whose matches are gathered
  Matchlist found[2];           // its matches on each strand
};

// Makes room for n entries of size bytes in *array of *capacity entries
// (palloc'd, or null with capacity 0), in the current memory context.
void reserve(void **array, Uint *capacity, Uint n, std::size_t size)
{
  if (n <= *capacity)
    return;
  *capacity = std::max(n, 2 * *capacity);
  std::size_t bytes = size * std::size_t(*capacity);
  *array = *array == nullptr ? MemoryContextAllocHuge(CurrentMemoryContext, bytes)
                             : repalloc_huge(*array, bytes);
}

// Appends a text of the chunk's scan and where it comes from; where its
// symbols go.
Uchar *addtext(Batchsearch *b, Uint length, Segment segment)
{
  reserve(reinterpret_cast<void **>(&b->segments), &b->segmentcapacity, b->texts.count + 1,
          sizeof(Segment));
  b->segments[b->texts.count] = segment;
  return addbatchtext(&b->texts, length);
}

// The runs of r's forward strand that are scanned, into b->runs; their
// number.
Uint forwardruns(Batchsearch *b, const Searchrequest *r)
{
  Uint count = 0, from = 0, start, length;
  while (nextqueryrun(r, r->strands[0], &from, &start, &length)) {
    reserve(reinterpret_cast<void **>(&b->runs), &b->runcapacity, count + 1, sizeof(Run));
    b->runs[count++] = Run{start, length};
  }
  return count;
}

// Adds the count runs of query k's forward strand, copied; the symbols
// they hold.
std::uint64_t addforward(Batchsearch *b, const Searchrequest *r, Uint k, Uint count)
{
  std::uint64_t symbols = 0;
  for (Uint n = 0; n < count; n++) {
    const Run run = b->runs[n];
    std::memcpy(addtext(b, run.length, Segment{k, 0, run.start}), r->strands[0] + run.start,
                run.length);
    symbols += run.length;
  }
  return symbols;
}

// Adds the runs of query k's reverse strand: the count forward runs
// mirrored, from the last, reverse complemented straight into the
// joined texts; the symbols they hold.
std::uint64_t addreverse(Batchsearch *b, const Searchrequest *r, Uint k, Uint count)
{
  std::uint64_t symbols = 0;
  for (Uint n = count; n-- > 0;) {
    const Run run = b->runs[n];
    Uint offset = r->querylen - run.start - run.length;
    reversecomplement(reinterpret_cast<const char *>(r->strands[0] + run.start),
                      reinterpret_cast<char *>(addtext(b, run.length, Segment{k, 1, offset})),
                      run.length);
    symbols += run.length;
  }
  return symbols;
}

// Adds the runs query k of the batch has scanned on each strand, in one
// pass over its symbols per strand; the symbols they hold.
std::uint64_t addquery(Batchsearch *b, Uint k)
{
  Searchrequest r;
  if (!batchquery(&r, b->request, k))
    return 0;
  Uint count = forwardruns(b, &r);
  std::uint64_t symbols = r.firststrand == 0 ? addforward(b, &r, k, count) : 0;
  return symbols + (r.laststrand == 1 ? addreverse(b, &r, k, count) : 0);
}

// Sets the texts of the next chunk: the queries from nextquery on until
// they hold CHUNKSYMBOLS symbols; false once the batch is done.
bool nextchunk(Batchsearch *b)
{
  clearbatchtexts(&b->texts);
  std::uint64_t symbols = 0;
  const Querybatch *queries = &b->request->batch;
  while (b->nextquery < queries->count && symbols < CHUNKSYMBOLS)
    symbols += addquery(b, b->nextquery++);
  return b->texts.count > 0;
}

void addmatch(Matchlist *list, const Match *m)
{
  if (list->count == list->capacity) {
    list->capacity = list->capacity == 0 ? 64 : 2 * list->capacity;
    std::size_t bytes = sizeof(Match) * std::size_t(list->capacity);
    list->rows = static_cast<Match *>(list->rows == nullptr ? palloc(bytes)
                                                            : repalloc_huge(list->rows, bytes));
  }
  list->rows[list->count++] = *m;
}

// The rows of the query gathered, taken through the driver from the
// matches found, into the tuplestore.
void putquery(Batchsearch *b)
{
  Searchrequest r;
  batchquery(&r, b->request, b->current);
  Matchsearch search;
  startsearch(&search, &r);
  const Match *rows[2] = {b->found[0].rows, b->found[1].rows};
  const Uint counts[2] = {b->found[0].count, b->found[1].count};
  feedsearch(&search, rows, counts);
  MemoryContext previous = MemoryContextSwitchTo(b->rowcontext);
  Foundmatch found;
  while (nextfound(&search, &found)) {
    Datum values[7];
    bool nulls[7] = {};
    values[0] = Int32GetDatum(int32(b->current + 1));
    matchvalues(&r, &found, values + 1);
    tuplestore_putvalues(b->rsinfo->setResult, b->rsinfo->setDesc, values, nulls);
  }
  endsearch(&search);
  MemoryContextSwitchTo(previous);
  MemoryContextReset(b->rowcontext);
  b->found[0].count = b->found[1].count = 0;
}

// Scans the texts of a chunk; each query's rows go out once the scan
// has passed its texts.
void scanchunk(Batchsearch *b)
{
  const Searchrequest *r = b->request;
  Scanoptions options = searchoptions();
  options.childtable = heldchildtable(&r->stree, b->texts.length);
  Batchscan scan;
  startbatchscan(&scan, &r->stree, &b->texts, r->minlength, r->kind != Matchkind::maxmatch,
                 &options);
  bool gathering = false;
  Match m;
  while (nextscanrow(&scan.scan, &m)) {
    const Segment *segment = b->segments + batchtext(&scan, &m);
    if (gathering && segment->query != b->current)
      putquery(b);
    b->current = segment->query;
    gathering = true;
    m.queryposition += segment->offset;
    addmatch(&b->found[segment->strand], &m);
  }
  endbatchscan(&scan);
  if (gathering)
    putquery(b);
}

void runbatch(void *arg)
{
  Batchsearch *b = static_cast<Batchsearch *>(arg);
  while (nextchunk(b))
    scanchunk(b);
  freebatchtexts(&b->texts);
}

} // namespace

// Matches of each query of a batch, every row tagged with the query's
// number (its place in the array, from 1), materialized.
SQL_FUNCTION_INFO(stree_matchbatch)
extern "C" Datum stree_matchbatch(PG_FUNCTION_ARGS)
{
  int a = PG_NARGS() == 7 ? 1 : 0; // arguments after the record map are shifted by one
  Searcharguments args{};
  args.caller = "stree_matches";
  args.rules = Argumentrules::current;
  args.fcinfo = fcinfo;
  args.records = a == 1 ? PG_GETARG_ARRAYTYPE_P(1) : nullptr;
  args.queries = PG_GETARG_ARRAYTYPE_P(a + 1);
  args.kind = PG_GETARG_TEXT_PP(a + 2);
  args.strands = PG_GETARG_TEXT_PP(a + 3);
  args.minlength = PG_GETARG_INT32(a + 4);
  args.acgtonly = PG_GETARG_BOOL(a + 5);
  Searchrequest request;
  readrequest(&request, &args);
  InitMaterializedSRF(fcinfo, 0);
  Batchsearch *b = static_cast<Batchsearch *>(palloc0(sizeof(Batchsearch)));
  b->request = &request;
  b->rsinfo = reinterpret_cast<ReturnSetInfo *>(fcinfo->resultinfo);
  b->rowcontext = AllocSetContextCreate(CurrentMemoryContext, "stree_matches batch rows",
                                        ALLOCSET_DEFAULT_SIZES);
  runengine(b, runbatch, b);
  MemoryContextDelete(b->rowcontext);
  return Datum(0);
}
