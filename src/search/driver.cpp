// The driver of every search: a resumable iterator over the rows of a
// request. Each strand is searched by the resumable scan of the stored
// tree: the whole strand, or each of its a/c/g/t runs when only those
// may match; MUMs are the MUM candidates of a strand collected and
// sifted; with a record map, a match over all symbols is cut into its
// pieces in each record. A long run is scanned by several threads
// (seqmora.search_threads), but only inside one nextscanrow call, which
// joins them before it returns, an error leaves it or the backend exits.
#include "search/search.h"

#include <algorithm>

extern "C" {
#include "access/parallel.h"
#include "miscadmin.h"
#include "optimizer/cost.h"
#include "utils/guc.h"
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
// The rows of a request
// ===================================================================

bool nextqueryrun(const Searchrequest *r, const Uchar *strand, Uint *from, Uint *start, Uint *len)
{
  for (;;) {
    if (r->acgtonly) {
      *len = nextacgtrun(strand, r->querylen, *from, start);
    } else {
      *start = *from;
      *len = r->querylen - *from;
    }
    if (*len == 0)
      return false;
    *from = *start + *len;
    if (*len >= r->minlength)
      return true;
  }
}

namespace {

// The next run of the strand to scan; false when the strand has none left.
bool nextrun(Matchsearch *s, Uint *start, Uint *len)
{
  return nextqueryrun(&s->request, s->request.strands[s->strand], &s->runfrom, start, len);
}

// Reports the progress of the search at query position of the strand.
void reportsearch(Matchsearch *s, Uint position)
{
  reportprogress(&s->progress,
                 (s->strand - s->request.firststrand) * s->request.querylen + position);
}

// The next of the matches of the strand found beforehand.
bool nextfedmatch(Matchsearch *s, Match *m)
{
  if (s->fednext == s->fedcount[s->strand])
    return false;
  *m = s->fedrows[s->strand][s->fednext++];
  reportsearch(s, m->queryposition);
  return true;
}

// The next match of the strand, query positions of the whole strand.
bool nextstrandmatch(Matchsearch *s, Match *m)
{
  const Searchrequest *r = &s->request;
  if (s->fed)
    return nextfedmatch(s, m);
  for (;;) {
    if (s->inrun && nextscanrow(&s->scan, m)) {
      m->queryposition += s->runstart;
      reportsearch(s, m->queryposition);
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
    options.childtable = heldchildtable(&r->stree, len);
    startmatchscan(&s->scan, &r->stree, r->strands[s->strand] + start, len, r->minlength,
                   r->kind != Matchkind::maxmatch, &options);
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
  if (s->strand == s->request.laststrand)
    return false;
  s->strand++;
  s->runfrom = 0;
  s->fednext = 0;
  s->inrun = false;
  s->mumsready = false;
  return true;
}

// The next match of the search, before the record map; false at its end.
bool nextmatch(Matchsearch *s, Match *m)
{
  for (;;) {
    bool have;
    if (s->request.kind == Matchkind::mum) {
      if (!s->mumsready)
        collectmums(s);
      have = s->mumnext < s->mumcount;
      if (have)
        *m = s->mums[s->mumnext++];
    } else {
      have = nextstrandmatch(s, m);
    }
    if (have)
      return true;
    if (!nextstrand(s))
      return false;
  }
}

// The record of the map whose span holds all of the length positions
// from position, or map->count when none does: they lie at least partly
// in a gap. Record 0 without a map.
Uint spanrecord(const Recordmap *map, Uint position, Uint length)
{
  if (map->count == 0)
    return 0;
  Uint r = findrecord(map, position);
  return r < map->count && position + length - 1 <= map->ends[r] ? r : map->count;
}

// A map that cuts, or null without one.
const Recordmap *cutmap(const Recordmap *map)
{
  return map->count > 0 ? map : nullptr;
}

// The forward number of record of the query map of strand; 0 without
// a query map.
Uint forwardrecord(const Searchrequest *r, Uint strand, Uint record)
{
  if (r->querymaps[0].count == 0)
    return 0;
  return strand == 0 ? record : r->querymaps[0].count - 1 - record;
}

// Sets the records of found's match; false unless it lies within one
// span of each map.
bool withinspans(const Searchrequest *r, Foundmatch *found)
{
  const Match *m = &found->match;
  const Recordmap *querymap = &r->querymaps[found->strand];
  found->record = spanrecord(&r->map, m->textposition, m->length);
  Uint queryrecord = spanrecord(querymap, m->queryposition, m->length);
  found->queryrecord = forwardrecord(r, found->strand, queryrecord);
  return (r->map.count == 0 || found->record < r->map.count) &&
         (querymap->count == 0 || queryrecord < querymap->count);
}

// The next piece of the rest of a maximal match within one span of each
// map; false when none remains.
bool nextpiece(Matchsearch *s, Foundmatch *found)
{
  const Searchrequest *r = &s->request;
  Piece piece;
  if (s->rest.length == 0 || !nextrecordpiece(cutmap(&r->map), cutmap(&r->querymaps[s->strand]),
                                              &s->rest, r->minlength, &piece))
    return false;
  found->strand = s->strand;
  found->match = piece.match;
  found->record = piece.record;
  found->queryrecord = forwardrecord(r, s->strand, piece.queryrecord);
  return true;
}

// The next row; false at the end of the search. With maps, a maximal
// match is cut at the ends of the spans of either side (each piece is a
// maximal match of its two spans), while a MUM or MUM candidate, whose
// piece need not be one, is kept only when it lies within one span of
// each. The reverse strand is cut by the query map mirrored, and its
// query records numbered forward again.
bool nextrow(Matchsearch *s, Foundmatch *found)
{
  const Searchrequest *r = &s->request;
  bool cut = (r->map.count > 0 || r->querymaps[0].count > 0) && r->kind == Matchkind::maxmatch;
  for (;;) {
    if (cut && nextpiece(s, found))
      return true;
    Match m;
    if (!nextmatch(s, &m))
      return false;
    if (cut) {
      s->rest = m;
      continue;
    }
    found->strand = s->strand;
    found->match = m;
    if (withinspans(r, found))
      return true;
  }
}

} // namespace

void startsearch(Matchsearch *search, const Searchrequest *request)
{
  *search = Matchsearch{};
  search->request = *request;
  search->strand = request->firststrand;
  Uint strands = request->laststrand - request->firststrand + 1;
  startprogress(&search->progress, request->caller, strands * request->querylen);
}

void feedsearch(Matchsearch *search, const Match *const rows[2], const Uint counts[2])
{
  search->fed = true;
  for (Uint k = 0; k < 2; k++) {
    search->fedrows[k] = rows[k];
    search->fedcount[k] = counts[k];
  }
}

// Ends the search: no further row, progress at its total.
static void finishsearch(Matchsearch *search)
{
  if (!search->ended)
    reportprogress(&search->progress, search->progress.total);
  search->ended = true;
}

bool nextfound(Matchsearch *search, Foundmatch *found)
{
  if (!search->ended && nextrow(search, found)) {
    if (search->request.stopatfirst)
      finishsearch(search);
    return true;
  }
  finishsearch(search);
  return false;
}

void endsearch(Matchsearch *search)
{
  if (search->scanning)
    endmatchscan(&search->scan);
  search->scanning = false;
  if (search->mums != nullptr)
    FREESPACE(search->mums);
  search->ended = true;
}
