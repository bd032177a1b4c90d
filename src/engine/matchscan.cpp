// The resumable match scan: maximal matches and MUM candidates of a
// query, one row per step, optionally searched by threads over slices of
// the query; and the two callback searches built on it.
#include "descent.h"
#include "suffixtree.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

const Uchar *querylast(const Matchscan *scan)
{
  return scan->query + scan->querylen - 1;
}

void pushstack(Matchwalk *walk, Uint *node)
{
  if (walk->stackheight >= walk->stackcapacity) {
    walk->stackcapacity += STACKINCREMENT;
    walk->stack = ALLOCSPACE(walk->stack, Uint *, walk->stackcapacity);
  }
  walk->stack[walk->stackheight++] = node;
}

// Sets a walk over the query positions first .. end - 1; its first step
// locates first with a fresh scan from the root. A walk that starts
// mid-query yields exactly the rows of its positions. O(1).
void startwalk(Matchwalk *walk, const Uchar *first, const Uchar *end)
{
  *walk = Matchwalk{};
  walk->position = first;
  walk->end = end;
  walk->probefrom = first;
  walk->phase = first < end ? Walkphase::start : Walkphase::done;
}

// Starts locating the walk's first position: the window of minlength
// symbols, or the longest match up to the query's end for MUM candidates.
[[gnu::always_inline]] inline void locatefirst(const Matchscan *scan, Matchwalk *walk)
{
  const Uchar *right = scan->mumcandidates ? querylast(scan) : walk->position + scan->minlength - 1;
  startnodedescentstree(&walk->descent, nullptr, &walk->location, scan->stree->brancharray,
                        walk->position, right, 0);
  walk->phase = Walkphase::locating;
}

void releasewalk(Matchwalk *walk)
{
  if (walk->path.entries != nullptr)
    FREESPACE(walk->path.entries);
  if (walk->marks.entries != nullptr)
    FREESPACE(walk->marks.entries);
  if (walk->stack != nullptr)
    FREESPACE(walk->stack);
  walk->phase = Walkphase::done;
}

Match matchat(const Matchscan *scan, const Matchwalk *walk, Uint length, Uint textposition)
{
  return Match{length, textposition, Uint(walk->position - scan->query)};
}

// Starts extending the matched window at the walk's position to the
// longest match, recording the branch nodes it passes.
[[gnu::always_inline]] inline void extendwindow(const Matchscan *scan, Matchwalk *walk)
{
  Uint rescanlength = walk->previouslength >= 2 ? walk->previouslength - 1 : 0;
  walk->path.count = 0;
  startlocationdescentstree(scan->stree, &walk->descent, &walk->path, &walk->matchend,
                            &walk->location, walk->position + scan->minlength, querylast(scan),
                            rescanlength);
  walk->phase = Walkphase::extending;
}

// A window that fails stops after m < minlength symbols because the
// m + 1 symbols from its position, or a symbol that never matches, occur
// nowhere in the text; so does every window holding them. Hence a
// window probed ahead-positions on whose match m' satisfies
// m' + ahead <= minlength proves every position up to it row-free: each
// window in between holds the m' + 1 symbols at the probed position.
// On unrelated text windows stop after about log4 of the text length
// symbols, which leaves long jumps when minlength is well above it.
// MUM candidates obey the same bound: the longest match at a position
// before the probed one is at most the probed one's plus the distance,
// so a probe needs to read no more than minlength - ahead + 1 symbols.

constexpr Uint SHORTESTJUMP = 2; // a probe of the next position saves nothing

// The positions ahead a walk probes once its match fell short of
// minlength: minlength less the length at which windows of unrelated
// text stop but for a rare one (log4 of the text length and a margin),
// or 0 when that leaves too short a jump to pay for a probe's descent
// from the root.
Uint jumpfor(const Suffixtree *stree, Uint minlength, const Scanoptions *options)
{
  constexpr Uint MARGIN = 2; // symbols beyond log4: a probe then fails a few times in a hundred
  if (options != nullptr && options->everyposition)
    return 0;
  Uint log2 = Uint(std::bit_width(std::max<Uint>(stree->textlen, 1) - 1)); // rounded up
  Uint stops = (log2 + 1) / 2 + MARGIN;
  return minlength >= stops + SHORTESTJUMP ? minlength - stops : 0;
}

// Symbols a probe scans at once, without pausing: the tree's top, whose
// 4^6 nodes and their edge text the probes keep cached, so that pausing
// there cost an interleaved walk on the Klebsiella pair a quarter (5 and
// 6 did best, 1 and 8 alike worse).
constexpr Uint HOTSYMBOLS = 6;

// At a position whose match fell short, starts the probe of the window
// scan->jump positions on (at most the slice's last), or for MUM
// candidates of as much of it as decides, its first scan->hot symbols
// scanned at once; false when that is too near, or a probe ahead of the
// position proved too little.
template<bool indexed>
[[gnu::always_inline]] inline bool startprobe(const Matchscan *scan, Matchwalk *walk,
                                              Workmeter *meter)
{
  if (walk->position < walk->probefrom)
    return false;
  Uint ahead = std::min(scan->jump, Uint(walk->end - walk->position) - 1);
  if (ahead < SHORTESTJUMP)
    return false;
  const Suffixtree *stree = scan->stree;
  const Uchar *probed = walk->position + ahead;
  Treelocation *probe = &walk->probe;
  const Uchar *right = scan->mumcandidates
                           ? std::min(querylast(scan), walk->position + scan->minlength)
                           : probed + scan->minlength - 1;
  const Uchar *hotend = std::min(right, probed + scan->hot - 1);
  walk->probed = probed;
  startnodedescentstree(&walk->descent, nullptr, probe, stree->brancharray, probed, hotend, 0);
  stepdescent<false, false, Entry::stored, indexed>(stree, &walk->descent, meter, scan->childtable);
  if (probe->stringlength == Uint(hotend - probed) + 1 && hotend < right)
    startlocationdescentstree(stree, &walk->descent, nullptr, probe, probe, hotend + 1, right, 0);
  walk->phase = Walkphase::probing;
  return true;
}

// Moves the walk to the position probed, whose window is known.
[[gnu::always_inline]] inline void movetoprobed(Matchwalk *walk)
{
  walk->position = walk->probed;
  walk->location = walk->probe;
  walk->previouslength = walk->probe.stringlength;
  walk->jumpfrom = nullptr;
}

// Once the probe is done: true with the walk moved to the probed
// position when the probe proved the positions up to it row-free; a MUM
// walk's probe then stopped where the match does, and its scan goes on
// from there. Else the walk goes on from its position and probes again
// once at the probed one; when the probed window failed too it proved
// the positions after jumpfrom row-free, and from there the walk moves
// on to it (a MUM probe read too little to tell).
[[gnu::always_inline]] inline bool jumped(const Matchscan *scan, Matchwalk *walk)
{
  Uint ahead = Uint(walk->probed - walk->position);
  Uint matched = walk->probe.stringlength;
  if (matched + ahead <= scan->minlength) {
    movetoprobed(walk);
    walk->scanstop = walk->descent.result;
    return true;
  }
  walk->probefrom = walk->probed;
  if (matched < scan->minlength && !scan->mumcandidates)
    walk->jumpfrom = walk->probed + matched - scan->minlength;
  return false;
}

// Once the window is extended, opens the depth-first enumeration below
// it; a window inside a leaf edge has its one row at once. True with
// *match set when that row is reported.
[[gnu::always_inline]] inline bool beginleaves(const Matchscan *scan, Matchwalk *walk, Match *match)
{
  const Suffixtree *stree = scan->stree;
  walk->previouslength = walk->matchend.stringlength;
  walk->marks.count = 0;
  walk->stackheight = 0;
  const Noderef lower = walk->location.lowernode;
  if (lower.toleaf) {
    walk->phase = Walkphase::advance;
    Uint leaf = Uint(lower.address - stree->leafarray);
    if (!leftmaximalstree(stree, leaf, scan->query, walk->position))
      return false;
    *match = matchat(scan, walk, walk->matchend.stringlength, leaf);
    return true;
  }
  pushnodemarkstree(&walk->marks, &walk->path, &walk->matchend, lower.address, scan->minlength);
  pushstack(walk, lower.address);
  walk->current = decodereferencestree(stree, lower.address[FIRSTSUCCWORD] & SMALLMASK);
  walk->ascending = 0;
  walk->phase = Walkphase::leaves;
  return false;
}

// Steps the depth-first enumeration below the window to its next
// left-maximal leaf; false (and the walk set to advance) when the
// subtree is done. One unit of work per node visited.
[[gnu::always_inline]] inline bool nextleaf(const Matchscan *scan, Matchwalk *walk, Match *match,
                                            Workmeter *meter)
{
  const Suffixtree *stree = scan->stree;
  for (;;) {
    meterworkstree(meter, 1);
    if (!walk->ascending) {
      Noderef node = walk->current;
      if (!node.toleaf) {
        pushnodemarkstree(&walk->marks, &walk->path, &walk->matchend, node.address,
                          scan->minlength);
        pushstack(walk, node.address);
        walk->current = decodereferencestree(stree, node.address[FIRSTSUCCWORD] & SMALLMASK);
        continue;
      }
      Uint leaf = Uint(node.address - stree->leafarray);
      bool report = leftmaximalstree(stree, leaf, scan->query, walk->position);
      Uint length = report ? leafmatchlengthstree(&walk->marks, &walk->matchend, node.address) : 0;
      Uint brother = *node.address;
      if (isnilreference(brother))
        walk->ascending = 1;
      else
        walk->current = decodereferencestree(stree, brother);
      if (report) {
        *match = matchat(scan, walk, length, leaf);
        return true;
      }
      continue;
    }
    if (walk->stackheight == 1) {
      walk->stackheight = 0;
      walk->phase = Walkphase::advance;
      return false;
    }
    Uint *closed = walk->stack[--walk->stackheight];
    walk->marks.count--;
    Uint brother = closed[RIGHTBROTHERWORD];
    if (!isnilreference(brother)) {
      walk->current = decodereferencestree(stree, brother);
      walk->ascending = 0;
    }
  }
}

// Starts moving the walk on to its next position: for maximal matches
// the window, by a suffix-link move and a scan of the symbols that enter
// it; for MUM candidates the longest match, by a suffix-link move and,
// while the last scan stopped inside the query, a scan from where it
// stopped. From the root there is no link to follow: a scan alone.
[[gnu::always_inline]] inline void startmove(const Matchscan *scan, Matchwalk *walk)
{
  const Suffixtree *stree = scan->stree;
  Treelocation *location = &walk->location;
  bool fromroot =
      location->stringlength == 0 && (!scan->mumcandidates || walk->scanstop != nullptr);
  if (!fromroot) {
    startlinkdescentstree(stree, &walk->descent, location, location);
    walk->phase = Walkphase::linking;
    return;
  }
  const Uchar *left = scan->mumcandidates ? walk->scanstop + 1 : walk->position;
  const Uchar *right = scan->mumcandidates ? querylast(scan) : walk->position + scan->minlength - 1;
  startnodedescentstree(&walk->descent, nullptr, location, stree->brancharray, left, right, 0);
  walk->phase = Walkphase::scanning;
}

// Once the suffix-link move is done, starts the scan that completes the
// move, if any.
[[gnu::always_inline]] inline void scanafterlink(const Matchscan *scan, Matchwalk *walk)
{
  Treelocation *location = &walk->location;
  if (scan->mumcandidates && walk->scanstop == nullptr) {
    walk->phase = Walkphase::position;
    return;
  }
  const Uchar *left =
      scan->mumcandidates ? walk->scanstop : walk->position + location->stringlength;
  const Uchar *right = scan->mumcandidates ? querylast(scan) : walk->position + scan->minlength - 1;
  startlocationdescentstree(scan->stree, &walk->descent, nullptr, location, location, left, right,
                            0);
  walk->phase = Walkphase::scanning;
}

// The row of a MUM walk at its position, if it has one; false with the
// walk done once a match that reached the query's end got too short.
[[gnu::always_inline]] inline bool mumatposition(const Matchscan *scan, Matchwalk *walk,
                                                 Match *match)
{
  const Treelocation *location = &walk->location;
  if (walk->scanstop == nullptr &&
      (location->stringlength == 0 || location->stringlength < scan->minlength)) {
    walk->phase = Walkphase::done;
    return false;
  }
  walk->phase = Walkphase::advance;
  if (!mumcandidatestree(scan->stree, location, scan->minlength, scan->query, walk->position))
    return false;
  *match = matchat(scan, walk, location->stringlength, location->stringstart);
  return true;
}

// What one step of a walk gave.
enum class Step : Uchar {
  row,    // a row, written to *match
  paused, // interleaved: a prefetch was issued; another walk goes first
  done    // the slice is done
};

// The first resume point of a phase's descent paused in a child search.
constexpr Walkresume childresumes(Walkphase phase)
{
  return phase == Walkphase::linking     ? Walkresume::linkingleaf
         : phase == Walkphase::scanning  ? Walkresume::scanningleaf
         : phase == Walkphase::extending ? Walkresume::extendingleaf
         : phase == Walkphase::probing   ? Walkresume::probingleaf
                                         : Walkresume::phase;
}

// Stores where the descent of phase paused, for the walk's next
// interleaved step; returns Step::paused. A descent pauses in a child
// search or, moving by a suffix link, on its target; the first
// position's is resumed at its phase.
template<Walkphase phase>
[[gnu::always_inline]] inline Step pausewalk(Matchwalk *walk)
{
  constexpr Walkresume first = childresumes(phase);
  const Descent *d = &walk->descent;
  if constexpr (first != Walkresume::phase) {
    if (phase == Walkphase::linking && d->stage != Descentstage::child)
      walk->resume = Walkresume::linkinglinked;
    else
      walk->resume = Walkresume(Uchar(first) + Uchar(d->child.stage) - Uchar(Childstage::leaf));
  }
  return Step::paused;
}

// Steps a walk to its next row or the end of its slice. An interleaved
// walk pauses inside its descents wherever they are about to wait for
// memory, so that other walks run while the loads are under way, and
// goes on by one dispatch straight where its descent paused. Otherwise
// the walk is entered once, at its phase, through the switch; from there
// it moves between phases by direct jumps, the phase stored for the next
// entry wherever the step may return. With fresh the walk never pauses
// (its descents always run from their start). With indexed its descents
// find children through the scan's child table.
template<bool interleaved, bool fresh = false, bool indexed = false>
[[gnu::always_inline]] inline Step stepwalk(const Matchscan *scan, Matchwalk *walk, Match *match,
                                            Workmeter *meter)
{
  const Suffixtree *stree = scan->stree;
  const Childtable *table = scan->childtable;
  Descent *d = &walk->descent;
  Walkresume resume = walk->resume;
  walk->resume = Walkresume::phase;
  // A plain if, so that the labels it jumps to are used in both forms.
  if (interleaved) {
    switch (resume) {
    case Walkresume::phase:
      break;
    case Walkresume::linkingleaf:
      if (!stepdescent<true, false, Entry::leaf, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::linking>(walk);
      goto linked;
    case Walkresume::linkingbranch:
      if (!stepdescent<true, false, Entry::branch, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::linking>(walk);
      goto linked;
    case Walkresume::linkingfirstsymbol:
      if (!stepdescent<true, false, Entry::firstsymbol, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::linking>(walk);
      goto linked;
    case Walkresume::linkingentry:
      if (!stepdescent<true, false, Entry::entry, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::linking>(walk);
      goto linked;
    case Walkresume::linkingtarget:
      if (!stepdescent<true, false, Entry::target, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::linking>(walk);
      goto linked;
    case Walkresume::linkinglinked:
      if (!stepdescent<true, false, Entry::linked, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::linking>(walk);
      goto linked;
    case Walkresume::scanningleaf:
      if (!stepdescent<true, false, Entry::leaf, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::scanning>(walk);
      goto scanned;
    case Walkresume::scanningbranch:
      if (!stepdescent<true, false, Entry::branch, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::scanning>(walk);
      goto scanned;
    case Walkresume::scanningfirstsymbol:
      if (!stepdescent<true, false, Entry::firstsymbol, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::scanning>(walk);
      goto scanned;
    case Walkresume::scanningentry:
      if (!stepdescent<true, false, Entry::entry, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::scanning>(walk);
      goto scanned;
    case Walkresume::scanningtarget:
      if (!stepdescent<true, false, Entry::target, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::scanning>(walk);
      goto scanned;
    case Walkresume::extendingleaf:
      if (!stepdescent<true, false, Entry::leaf, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::extending>(walk);
      goto extended;
    case Walkresume::extendingbranch:
      if (!stepdescent<true, false, Entry::branch, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::extending>(walk);
      goto extended;
    case Walkresume::extendingfirstsymbol:
      if (!stepdescent<true, false, Entry::firstsymbol, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::extending>(walk);
      goto extended;
    case Walkresume::extendingentry:
      if (!stepdescent<true, false, Entry::entry, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::extending>(walk);
      goto extended;
    case Walkresume::extendingtarget:
      if (!stepdescent<true, false, Entry::target, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::extending>(walk);
      goto extended;
    case Walkresume::probingleaf:
      if (!stepdescent<true, false, Entry::leaf, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::probing>(walk);
      goto probed;
    case Walkresume::probingbranch:
      if (!stepdescent<true, false, Entry::branch, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::probing>(walk);
      goto probed;
    case Walkresume::probingfirstsymbol:
      if (!stepdescent<true, false, Entry::firstsymbol, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::probing>(walk);
      goto probed;
    case Walkresume::probingentry:
      if (!stepdescent<true, false, Entry::entry, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::probing>(walk);
      goto probed;
    case Walkresume::probingtarget:
      if (!stepdescent<true, false, Entry::target, indexed>(stree, d, meter, table))
        return pausewalk<Walkphase::probing>(walk);
      goto probed;
    }
  }
  switch (walk->phase) {
  case Walkphase::start:
    goto start;
  case Walkphase::locating:
    goto locating;
  case Walkphase::position:
    goto position;
  case Walkphase::probing:
    goto probing;
  case Walkphase::extending:
    goto extending;
  case Walkphase::leaves:
    goto leaves;
  case Walkphase::advance:
    goto advance;
  case Walkphase::linking:
    goto linking;
  case Walkphase::scanning:
    goto scanning;
  case Walkphase::done:
    return Step::done;
  }
start:
  locatefirst(scan, walk);
locating:
  if (!stepdescent<interleaved, fresh, Entry::stored, indexed>(stree, d, meter, table))
    return pausewalk<Walkphase::locating>(walk);
  walk->scanstop = walk->descent.result;
  walk->previouslength = walk->location.stringlength;
  walk->phase = Walkphase::position;
position:
  meterworkstree(meter, 1);
  if (scan->mumcandidates) {
    if (mumatposition(scan, walk, match))
      return Step::row;
    if (walk->phase == Walkphase::done)
      return Step::done;
  }
  if (walk->location.stringlength < scan->minlength) {
    if (!startprobe<indexed>(scan, walk, meter))
      goto advance;
  probing:
    if (!stepdescent<interleaved, fresh, Entry::stored, indexed>(stree, d, meter, table))
      return pausewalk<Walkphase::probing>(walk);
  probed:
    if (jumped(scan, walk))
      goto position;
    goto advance;
  }
  if (scan->mumcandidates)
    goto advance;
  extendwindow(scan, walk);
extending:
  if (!stepdescent<interleaved, fresh, Entry::stored, indexed>(stree, d, meter, table))
    return pausewalk<Walkphase::extending>(walk);
extended:
  if (beginleaves(scan, walk, match))
    return Step::row;
  if (walk->phase == Walkphase::advance)
    goto advance;
leaves:
  if (nextleaf(scan, walk, match, meter))
    return Step::row;
advance:
  if (walk->position == walk->jumpfrom) {
    movetoprobed(walk);
    goto position;
  }
  walk->position++;
  if (walk->position >= walk->end) {
    walk->phase = Walkphase::done;
    return Step::done;
  }
  startmove(scan, walk);
  if (walk->phase == Walkphase::scanning)
    goto scanning;
linking:
  if (!stepdescent<interleaved, fresh, Entry::stored, indexed>(stree, d, meter, table))
    return pausewalk<Walkphase::linking>(walk);
linked:
  scanafterlink(scan, walk);
  if (walk->phase == Walkphase::position)
    goto position;
scanning:
  if (!stepdescent<interleaved, fresh, Entry::stored, indexed>(stree, d, meter, table))
    return pausewalk<Walkphase::scanning>(walk);
scanned:
  if (scan->mumcandidates)
    walk->scanstop = walk->descent.result;
  walk->phase = Walkphase::position;
  goto position;
}

// Steps a walk that is never interleaved to its next row; false when its
// slice is done.
bool nextwalk(const Matchscan *scan, Matchwalk *walk, Match *match)
{
  Workmeter meter = openworkstree();
  Step step = scan->childtable != nullptr ? stepwalk<false, true, true>(scan, walk, match, &meter)
                                          : stepwalk<false, true>(scan, walk, match, &meter);
  closeworkstree(&meter);
  return step == Step::row;
}

// Runs a scan to its end or until the callback asks to stop: 0, or the
// code finalphase gives for the row the callback ended on.
Sint runmatchscan(const Suffixtree *stree, Uint minlength, bool mumcandidates,
                  Matchcallback matchcallback, void *matchinfo, const Uchar *query, Uint querylen,
                  Uint querytag, Sint (*finalphase)(const Match *, Uint querylen, Uint minlength))
{
  Matchscan scan;
  startmatchscan(&scan, stree, query, querylen, minlength, mumcandidates, nullptr);
  Match m;
  Sint result = 0;
  while (nextmatchscan(&scan, &m)) {
    if (matchcallback(matchinfo, m.length, m.textposition, querytag, m.queryposition) != 0) {
      result = finalphase(&m, querylen, minlength);
      break;
    }
  }
  endmatchscan(&scan);
  return result;
}

// A maximal match in the final phase starts at the last window.
Sint maxmatchphase(const Match *m, Uint querylen, Uint minlength)
{
  return m->queryposition == querylen - minlength ? -2 : -1;
}

// A MUM candidate in the closing phase runs to the query's end.
Sint mumcandidatephase(const Match *m, Uint querylen, Uint)
{
  return m->queryposition + m->length == querylen ? -2 : -1;
}

// ===================================================================
// Threads over slices
// ===================================================================

// The slices of one refill and how they are shared out.
struct Refillwork {
  const Matchscan *scan;  // the scan searched
  Sint *spare;            // its bufferspare, taken from atomically
  const Scanslice *front; // the slice whose rows come next
  Uint next;              // next entry of runnable to take
  Uint runnablecount;     // entries of runnable
  Uint *runnable;         // slices with room, the front first
  Uint end;               // slices before it are the refill's to fill,
                          // later ones are filled while those are not
  Uint required;          // entries of runnable before end
  Uint pending;           // of those, slices not yet full or done
  Uint ending;            // ENDFRONT and ENDIDLE as they happened
  Uint walks;             // walks each thread starts with
  Uint stride;            // threads taking part, the calling one included
  Uint dealt;             // entries of runnable dealt out at the start
};

// Takes rows from the spare ones of a scan; false when fewer are left.
bool takespare(Sint *spare, Uint rows)
{
  std::atomic_ref<Sint> left(*spare);
  Sint seen = left.load(std::memory_order_relaxed);
  do {
    if (seen < Sint(rows))
      return false;
  } while (!left.compare_exchange_weak(seen, seen - Sint(rows), std::memory_order_relaxed));
  return true;
}

// Whether a slice's buffer has room for a row, growing it (by doubling,
// up to the scan's bufferrows) when it is full; the rows it grows by are
// taken from the scan's spare ones. The front slice grows to
// SCANBUFFERROWS only, whether or not rows are spare: it never runs in
// steps of a few rows while later slices hold all spare ones, and it
// leaves the turn once the consumer has rows enough, so that a refill
// can end and split what is left of it. False when it cannot grow.
bool roomforrow(const Refillwork *work, Scanslice *slice)
{
  if (slice->rowcount < slice->capacity)
    return true;
  if (slice->capacity >= work->scan->bufferrows)
    return false;
  Uint capacity = std::min(work->scan->bufferrows, 2 * slice->capacity);
  Uint rows = capacity - slice->capacity;
  if (slice == work->front) {
    if (capacity > SCANBUFFERROWS)
      return false;
    std::atomic_ref<Sint>(*work->spare).fetch_sub(Sint(rows), std::memory_order_relaxed);
  } else if (!takespare(work->spare, rows))
    return false;
  slice->rows = ALLOCSPACE(slice->rows, Match, capacity);
  slice->capacity = capacity;
  return true;
}

// stepwalk of a slice's walk, interleaved or not.
template<bool indexed>
[[gnu::always_inline]] inline Step stepslicewalk(const Matchscan *scan, Matchwalk *walk,
                                                 Match *match, bool interleaved, Workmeter *meter)
{
  return interleaved ? stepwalk<true, false, indexed>(scan, walk, match, meter)
                     : stepwalk<false, false, indexed>(scan, walk, match, meter);
}

// Steps the walk of a slice until it pauses, is done or fills the
// buffer (then Step::row). The buffer grows as soon as a row fills it,
// so that a slice that has room when its walk resumes needs no check
// per resumption: every slice a refill runs has room.
[[gnu::always_inline]] inline Step fillslice(const Refillwork *work, Scanslice *slice,
                                             bool interleaved, Workmeter *meter)
{
  const Matchscan *scan = work->scan;
  for (;;) {
    Match *row = slice->rows + slice->rowcount;
    Step step = scan->childtable != nullptr
                    ? stepslicewalk<true>(scan, &slice->walk, row, interleaved, meter)
                    : stepslicewalk<false>(scan, &slice->walk, row, interleaved, meter);
    if (step != Step::row)
      return step;
    slice->rowcount++;
    if (!roomforrow(work, slice))
      return Step::row;
  }
}

constexpr std::size_t DIAGNOSTICSPACE = 512; // bytes kept of a thread's diagnostic

// The next runnable slice of a refill, or null once every one was
// taken; each is taken by one thread only.
Scanslice *takeslice(Refillwork *work)
{
  Uint k = std::atomic_ref<Uint>(work->next).fetch_add(1, std::memory_order_relaxed);
  return k < work->runnablecount ? work->scan->slices + work->runnable[k] : nullptr;
}

// What ends a refill before its slices are filled: the front slice is
// filled and a thread ran out of slices. The consumer can then deliver
// rows, and the buffers it empties let the slices that stopped full go
// on, where waiting for the rest would leave that thread idle (and all
// but one when the slices stopped on the scan's bound).
constexpr Uint ENDFRONT = 1, ENDIDLE = 2;

void markending(Refillwork *work, Uint event)
{
  std::atomic_ref<Uint>(work->ending).fetch_or(event, std::memory_order_relaxed);
}

// Marks a slice that left the turn, full or done, as filled.
void slicefilled(Refillwork *work, const Scanslice *slice)
{
  if (Uint(slice - work->scan->slices) < work->end)
    std::atomic_ref<Uint>(work->pending).fetch_sub(1, std::memory_order_relaxed);
  if (slice == work->front)
    markending(work, ENDFRONT);
}

// Whether the refill is over: every slice before its end is full or
// done, or the front one is and a thread is idle.
bool windowfilled(Refillwork *work)
{
  return std::atomic_ref<Uint>(work->pending).load(std::memory_order_relaxed) == 0 ||
         std::atomic_ref<Uint>(work->ending).load(std::memory_order_relaxed) ==
             (ENDFRONT | ENDIDLE);
}

// Adds slices after the refill's end to live up to the scan's walks,
// once every slice before it is taken, so that a thread that started
// with few walks interleaves as many as the scan allows; the new count.
Uint topup(Refillwork *work, Scanslice **live, Uint livecount)
{
  Uint next = std::atomic_ref<Uint>(work->next).load(std::memory_order_relaxed);
  if (livecount >= work->scan->walks || next < work->required || next >= work->runnablecount)
    return livecount;
  while (livecount < work->scan->walks && (live[livecount] = takeslice(work)) != nullptr)
    livecount++;
  return livecount;
}

// Fills the buffers of the slices of live and of every slice the refill
// still holds, the walks of up to the scan's walks slices advanced in
// turn: a walk runs until it pauses on a prefetch, its buffer is full or
// it is done, and then the next one runs. A walk that leaves the turn
// is replaced by the refill's next slice, so that the walks stay
// interleaved until the slices run out. Returns once none is left or
// the refill is over (windowfilled): the walks of the slices still live
// then stay where they paused, so that threads done early keep busy
// while the last of the refill's own slices is filled.
void fillwalks(Refillwork *work, Scanslice **live, Uint livecount)
{
  const Matchscan *scan = work->scan;
  Workmeter meter = openworkstree();
  while (livecount > 0 && !windowfilled(work)) {
    livecount = topup(work, live, livecount);
    bool interleaved = livecount > 1;
    for (Uint i = 0; i < livecount;) {
      Scanslice *slice = live[i];
      Step step = fillslice(work, slice, interleaved, &meter);
      if (step == Step::paused) {
        i++;
        continue;
      }
      slicefilled(work, slice);
      // Full or done: the next slice takes the walk's place, else the last walk.
      Scanslice *next = takeslice(work);
      live[i] = next != nullptr ? next : live[--livecount];
      interleaved = livecount > 1;
      // A walk that never pauses would not end the turn: check and top up.
      if (livecount < scan->walks || windowfilled(work))
        break;
    }
  }
  if (livecount == 0)
    markending(work, ENDIDLE);
  closeworkstree(&meter);
}

// Deals the first walks of a round out over its threads: thread j (0,
// the calling thread, has the front slice) starts with entries j,
// j + threads, ... of runnable, so that neighbouring slices, such as the
// halves of a split one, go to different threads; later entries are
// taken in order.
void dealwalks(Refillwork *work, Uint threads)
{
  work->stride = threads;
  work->dealt = work->next = std::min(work->runnablecount, work->walks * threads);
}

// Puts the first walks of thread j of a round into live; their number.
Uint firstwalks(const Refillwork *work, Uint j, Scanslice **live)
{
  Uint count = 0;
  for (Uint e = j; count < work->walks && e < work->dealt; e += work->stride)
    live[count++] = work->scan->slices + work->runnable[e];
  return count;
}

struct Scanpool;

// One thread of a scan and what it hands back.
struct Scanworker {
  pthread_t thread;                 // the thread
  Scanpool *pool;                   // the threads it belongs to
  Uint index;                       // its place among them
  Uint seen;                        // the last round it looked at
  std::jmp_buf unwind;              // where a stop or a failure leaves the search
  Uchar failed;                     // ended by a fatal condition
  Enginefailure failure;            // that condition's class
  char diagnostic[DIAGNOSTICSPACE]; // and its diagnostic
};

// The threads of a scan: started by its first refill that needs them,
// parked between refills and woken for each, so that a refill costs a
// wake-up rather than a thread's start and join; and the refill they
// work on. A refill with threads is one round: the calling thread
// counts it, wakes the threads and waits until those taking part have
// left it.
struct Scanpool {
  Matchscan *scan;                    // the scan they search for
  Refillwork work;                    // the refill under way, or the last one
  Uint stop;                          // nonzero: threads leave a refill at their next check
  pthread_mutex_t lock;               // guards the fields up to quit
  pthread_cond_t wake;                // a round began, or the threads are to exit
  pthread_cond_t idle;                // the last thread of a round left it
  Uint round;                         // rounds begun
  Uint taking;                        // threads that take part in the current round
  Uint busy;                          // of those, threads that have not left it
  Uchar quit;                         // the threads are to exit
  Uint count;                         // threads created
  Scanpool *nextpool;                 // next pool of the thread that drives the scans
  Scanpool **link;                    // the pointer to this pool in that list
  Scanworker workers[SCANMAXTHREADS]; // the threads' records
};

// The pools of the scans the calling thread drives, so that an exit can
// stop their threads whether a refill runs or they are parked.
ENGINETLS Scanpool *pools = nullptr;

ENGINETLS Scanworker *currentworker = nullptr; // the record of a scan thread

// A thread's interrupt check: leaves the search once the calling thread
// asked it to stop.
void workerstop()
{
  if (std::atomic_ref<Uint>(currentworker->pool->stop).load(std::memory_order_relaxed) != 0)
    std::longjmp(currentworker->unwind, 1);
}

// A thread's fatal handler: keeps the diagnostic for the calling thread
// and leaves the search.
void workerfatal(Enginefailure failure, const char *diagnostic)
{
  Scanworker *worker = currentworker;
  worker->failure = failure;
  std::snprintf(worker->diagnostic, DIAGNOSTICSPACE, "%s", diagnostic);
  worker->failed = 1;
  std::longjmp(worker->unwind, 1);
}

// Parks a thread until a round it takes part in begins (true) or the
// threads are to exit (false).
bool joinround(Scanworker *worker)
{
  Scanpool *pool = worker->pool;
  pthread_mutex_lock(&pool->lock);
  while (!pool->quit) {
    if (pool->round != worker->seen) {
      worker->seen = pool->round;
      if (worker->index < pool->taking)
        break;
    }
    pthread_cond_wait(&pool->wake, &pool->lock);
  }
  bool taking = !pool->quit;
  pthread_mutex_unlock(&pool->lock);
  return taking;
}

// A thread leaves its round; the last one tells the calling thread.
void leaveround(Scanpool *pool)
{
  pthread_mutex_lock(&pool->lock);
  if (--pool->busy == 0)
    pthread_cond_signal(&pool->idle);
  pthread_mutex_unlock(&pool->lock);
}

void *runworker(void *arg)
{
  Scanworker *worker = static_cast<Scanworker *>(arg);
  currentworker = worker;
  engineinterrupt = workerstop;
  enginethreadfatal = workerfatal;
  while (joinround(worker)) {
    Scanslice *live[SCANMAXWALKS];
    if (setjmp(worker->unwind) == 0)
      fillwalks(&worker->pool->work, live,
                firstwalks(&worker->pool->work, worker->index + 1, live));
    leaveround(worker->pool);
  }
  return nullptr;
}

// Adds a pool to the calling thread's list.
void linkpool(Scanpool *pool)
{
  pool->nextpool = pools;
  pool->link = &pools;
  if (pools != nullptr)
    pools->link = &pool->nextpool;
  pools = pool;
}

// Takes a pool out of the list it is in.
void unlinkpool(Scanpool *pool)
{
  *pool->link = pool->nextpool;
  if (pool->nextpool != nullptr)
    pool->nextpool->link = pool->link;
}

// The pool of a scan at its first refill, without threads yet.
Scanpool *openpool(Matchscan *scan)
{
  Scanpool *pool = ALLOCSPACE(nullptr, Scanpool, 1);
  pool->scan = scan;
  pool->work = Refillwork{};
  pool->work.scan = scan;
  pool->work.runnable = nullptr; // set before the next allocation, which may fail
  pool->stop = pool->round = pool->taking = pool->busy = pool->count = 0;
  pool->quit = 0;
  pthread_mutex_init(&pool->lock, nullptr);
  pthread_cond_init(&pool->wake, nullptr);
  pthread_condattr_t monotonic;
  pthread_condattr_init(&monotonic);
  pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
  pthread_cond_init(&pool->idle, &monotonic);
  pthread_condattr_destroy(&monotonic);
  linkpool(pool);
  scan->workers = pool;
  pool->work.runnable = ALLOCSPACE(nullptr, Uint, scan->slicecount);
  return pool;
}

// Stops a pool's threads, whether in a refill or parked, waits for them
// and releases the pool; the scan starts new ones at its next refill.
void closepool(Scanpool *pool)
{
  std::atomic_ref<Uint>(pool->stop).store(1, std::memory_order_relaxed);
  pthread_mutex_lock(&pool->lock);
  pool->quit = 1;
  pthread_cond_broadcast(&pool->wake);
  pthread_mutex_unlock(&pool->lock);
  for (Uint i = 0; i < pool->count; i++)
    pthread_join(pool->workers[i].thread, nullptr);
  pthread_cond_destroy(&pool->idle);
  pthread_cond_destroy(&pool->wake);
  pthread_mutex_destroy(&pool->lock);
  unlinkpool(pool);
  pool->scan->workers = nullptr;
  if (pool->work.runnable != nullptr)
    FREESPACE(pool->work.runnable);
  FREESPACE(pool);
}

// Starts threads, every signal blocked, until the pool has wanted; as
// many as could be started.
Uint startthreads(Scanpool *pool, Uint wanted)
{
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  for (; pool->count < wanted; pool->count++) {
    Scanworker *worker = pool->workers + pool->count;
    worker->pool = pool;
    worker->index = pool->count;
    worker->seen = pool->round;
    worker->failed = 0;
    if (pthread_create(&worker->thread, nullptr, runworker, worker) != 0)
      break;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return pool->count;
}

// Begins a round of the current refill with up to threads threads,
// starting those the pool lacks; the number taking part. With fewer
// than asked for, the others take more slices.
Uint beginround(Scanpool *pool, Uint threads)
{
  Uint taking = std::min(threads, startthreads(pool, threads));
  dealwalks(&pool->work, taking + 1);
  if (taking == 0)
    return 0;
  pthread_mutex_lock(&pool->lock);
  pool->round++;
  pool->taking = pool->busy = taking;
  pthread_cond_broadcast(&pool->wake);
  pthread_mutex_unlock(&pool->lock);
  return taking;
}

// Waits until the threads of the round have left it; between waits of
// at most 1 ms the calling thread runs its own interrupt check, which
// may leave by longjmp (its host then calls endmatchscan, which stops
// them).
void awaitround(Scanpool *pool)
{
  pthread_mutex_lock(&pool->lock);
  while (pool->busy > 0) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += 1000000; // 1 ms
    if (deadline.tv_nsec >= 1000000000) {
      deadline.tv_sec++;
      deadline.tv_nsec -= 1000000000;
    }
    if (pthread_cond_timedwait(&pool->idle, &pool->lock, &deadline) != 0) {
      pthread_mutex_unlock(&pool->lock);
      checkinterruptstree();
      pthread_mutex_lock(&pool->lock);
    }
  }
  pthread_mutex_unlock(&pool->lock);
}

// Raises the first failure a thread handed back in the round, once the
// pool is closed: a scan that failed does not go on.
void raisefailure(Scanpool *pool)
{
  char diagnostic[DIAGNOSTICSPACE] = "";
  Enginefailure failure = Enginefailure::internal;
  for (Uint i = 0; i < pool->count && diagnostic[0] == 0; i++)
    if (pool->workers[i].failed) {
      failure = pool->workers[i].failure;
      std::snprintf(diagnostic, DIAGNOSTICSPACE, "%s", pool->workers[i].diagnostic);
    }
  if (diagnostic[0] == 0)
    return;
  closepool(pool);
  enginefatal(failure, "%s", diagnostic);
}
bool slicedone(const Scanslice *slice)
{
  return slice->walk.phase == Walkphase::done;
}

// Factor by which a scan's look-ahead grows per refill: 8 cost the full
// search of a genome about 5 % at 8 threads (one more refill and its
// barrier), 32 nothing measurable.
constexpr Uint LOOKAHEADGROWTH = 32;

// The end of the slices a refill may fill: lookahead slices from the
// front, or all when no more than twice that many are left, so that no
// short refill remains at the end. The look-ahead then grows by
// LOOKAHEADGROWTH: the work before a row stays within a bounded multiple
// of the query up to it, and a long scan reaches all its slices in a few
// refills. From the refill that reaches the last slice on, a buffer may
// grow to the scan's bound: a slice dense in rows then runs on beside
// the others rather than alone in a refill of its own each time the
// consumer has emptied it.
Uint refillend(Matchscan *scan)
{
  Uint left = scan->slicecount - scan->front;
  Uint end = left <= 2 * scan->lookahead ? scan->slicecount : scan->front + scan->lookahead;
  scan->lookahead = std::min(scan->slicecount, LOOKAHEADGROWTH * scan->lookahead);
  if (end == scan->slicecount)
    scan->bufferrows = scan->bufferbound;
  return end;
}

// Rows a slice's buffer starts with.
Uint firstrows(const Matchscan *scan)
{
  return std::min(scan->bufferbound, SCANFIRSTROWS);
}

// Lists the slices from the front on that have room, in query order.
void listrunnable(Matchscan *scan, Refillwork *work)
{
  work->runnablecount = work->required = 0;
  for (Uint i = scan->front; i < scan->slicecount; i++)
    if (!slicedone(scan->slices + i) && roomforrow(work, scan->slices + i)) {
      work->runnable[work->runnablecount++] = i;
      work->required += i < work->end;
    }
}

// Free slots right after slot i: never used, up to the next slice.
Uint freeslots(const Matchscan *scan, Uint i)
{
  Uint k = i + 1;
  while (k < scan->slicecount && scan->slices[k].rows == nullptr)
    k++;
  return k - i - 1;
}

// Halves the positions left to the walk of slice i, the later half going
// to a fresh walk in the middle one of the free slots after it, so that
// both halves keep free slots for further splits; the slots between stay
// empty at the split. The rows and their order stay those of one walk:
// the slice keeps the position its walk is at. False when no slot is
// free or the halves would hold fewer than the scan's splitminimum
// positions. Only between rounds.
bool splitslice(Matchscan *scan, Uint i)
{
  Uint free = freeslots(scan, i);
  Matchwalk *walk = &scan->slices[i].walk;
  // A walk that probed ahead will move to the probed position: the later
  // half starts past it.
  const Uchar *from = walk->phase == Walkphase::probing || walk->jumpfrom != nullptr
                          ? walk->probed
                          : walk->position;
  Uint left = Uint(walk->end - from);
  if (free == 0 || left < 2 * scan->splitminimum)
    return false;
  const Uchar *middle = from + left / 2;
  Uint t = i + 1 + free / 2;
  Scanslice *half = scan->slices + t;
  half->rows = ALLOCSPACE(nullptr, Match, firstrows(scan));
  half->capacity = firstrows(scan);
  half->rowcount = half->nextrow = 0;
  startwalk(&half->walk, middle, walk->end);
  for (Uint k = i + 1; k < t; k++)
    startwalk(&scan->slices[k].walk, middle, middle);
  walk->end = middle;
  return true;
}

// While a refill lists fewer slices than the threads' walks, splits each
// listed one in turn (the front first) and adds the new halves, so that
// a slice dense in rows at the end of a scan or at the front of a full
// one is searched by several threads rather than one while the others
// wait; whether any was split. The list is then no longer in order.
bool splitrunnable(Matchscan *scan, Refillwork *work)
{
  Uint wanted = scan->threads * scan->walks;
  bool split = false;
  for (Uint added = 1; added > 0 && work->runnablecount < wanted;) {
    added = 0;
    Uint listed = work->runnablecount;
    for (Uint k = 0; k < listed && work->runnablecount < wanted; k++) {
      Uint i = work->runnable[k];
      if (!splitslice(scan, i))
        continue;
      work->runnable[work->runnablecount++] = i + 1 + freeslots(scan, i);
      added++;
    }
    split = split || added > 0;
  }
  return split;
}

// Refills the front slice and every later slice up to refillend that has
// room, each until its buffer is full or its walk done, or until the
// front one is filled and a thread has run out of slices. Too few
// runnable slices for the threads' walks are split first. The runnable
// slices are shared out over the threads, each starting with as many
// walks (at most the scan's walks) as it takes for all threads to have
// some, so that a short refill is spread out too, dealt out in turn
// (dealwalks), the front one to the calling thread; each takes further
// slices in order as its walks leave the turn. Threads beyond those the
// refill's own slices need start on later slices, so that no core waits
// while the front ones fill (at 14 threads a first refill of 8 slices
// would leave 6 idle meanwhile). The threads are the scan's pool, parked
// again once the refill is over.
void refill(Matchscan *scan)
{
  Scanpool *pool =
      scan->workers != nullptr ? static_cast<Scanpool *>(scan->workers) : openpool(scan);
  Refillwork *work = &pool->work;
  work->spare = &scan->bufferspare;
  work->front = scan->slices + scan->front;
  work->end = refillend(scan);
  listrunnable(scan, work);
  if (splitrunnable(scan, work))
    listrunnable(scan, work);
  work->pending = work->required;
  work->ending = 0;
  work->walks = std::min(scan->walks, (work->pending + scan->threads - 1) / scan->threads);
  Uint groups = (work->runnablecount + work->walks - 1) / work->walks;
  Uint taking = beginround(pool, std::min(scan->threads - 1, groups - 1));
  Scanslice *live[SCANMAXWALKS];
  fillwalks(work, live, firstwalks(work, 0, live));
  if (taking > 0) {
    awaitround(pool);
    raisefailure(pool);
  }
}

// Frees the buffer of the front slice once its walk is done and its rows
// delivered, its rows going back to the scan's spare ones, and moves the
// front on.
void releasebuffer(Matchscan *scan, Scanslice *slice)
{
  if (slice->rows != nullptr) {
    scan->bufferspare += Sint(slice->capacity) - Sint(firstrows(scan));
    FREESPACE(slice->rows);
    slice->rows = nullptr;
    slice->capacity = 0;
  }
  scan->front++;
}

// The next row of a scan with slices.
bool nextslicerow(Matchscan *scan, Match *match)
{
  while (scan->front < scan->slicecount) {
    Scanslice *slice = scan->slices + scan->front;
    if (slice->nextrow < slice->rowcount) {
      *match = slice->rows[slice->nextrow++];
      return true;
    }
    slice->nextrow = slice->rowcount = 0;
    if (slicedone(slice))
      releasebuffer(scan, slice);
    else
      refill(scan);
  }
  return false;
}

// Walks one thread interleaves.
Uint walksfor(const Scanoptions *options)
{
  if (options == nullptr)
    return SCANWALKS;
  Uint walks = options->walks > 0 ? options->walks : SCANWALKS;
  return std::min(walks, SCANMAXWALKS);
}

// Fewest query positions per slice.
Uint sliceminimumfor(const Scanoptions *options)
{
  return options != nullptr && options->sliceminimum > 0 ? options->sliceminimum : SCANSLICEMINIMUM;
}

// Slots per slice: the first holds the slice, the others are free for
// the halves of splits; fewer when the slices are many.
Uint slotsfor(Uint count)
{
  return std::clamp<Uint>(SCANSPLITSLOTS / count, 1, SPLITSLOTS);
}

// Cuts the query positions into count slices, each in the first of its
// slots; the free slots after it start empty at its end.
void startslices(Matchscan *scan, Uint positions, Uint count, const Scanoptions *options)
{
  scan->threads =
      options != nullptr ? std::min(std::max<Uint>(options->threads, 1), SCANMAXTHREADS) : 1;
  scan->walks = walksfor(options);
  // Buffers start small and grow with the rows they hold, so that a
  // slice whose rows come in a burst keeps its walk running beside the
  // others while few rows take little memory.
  bool chosen = options != nullptr && options->bufferrows > 0;
  scan->bufferrows = chosen ? options->bufferrows
                            : std::clamp(SCANBUFFEREDROWS / count, SCANFIRSTROWS, SCANBUFFERROWS);
  scan->bufferbound = chosen ? options->bufferrows : SCANBUFFEREDROWS;
  scan->bufferspare = Sint(SCANBUFFEREDROWS);
  Uint slots = slotsfor(count);
  scan->slices = ALLOCSPACE(nullptr, Scanslice, count * slots);
  scan->slicecount = count * slots;
  scan->lookahead = std::min(scan->walks, count) * slots;
  scan->splitminimum = std::max<Uint>(1, sliceminimumfor(options) / slots);
  for (Uint i = 0; i < scan->slicecount; i++) {
    Scanslice *slice = scan->slices + i;
    Uint first = Uint(std::uint64_t(positions) * (i / slots) / count);
    Uint end = Uint(std::uint64_t(positions) * (i / slots + 1) / count);
    startwalk(&slice->walk, scan->query + (i % slots == 0 ? first : end), scan->query + end);
    slice->rows = nullptr; // set before the next allocation, which may fail
    slice->rowcount = slice->nextrow = slice->capacity = 0;
  }
  for (Uint i = 0; i < scan->slicecount; i += slots) {
    scan->slices[i].capacity = firstrows(scan);
    scan->slices[i].rows = ALLOCSPACE(nullptr, Match, scan->slices[i].capacity);
  }
}

// Slices for a query of positions start positions: SLICESPERWALK per
// walk of each thread, so that walks and threads finishing early take
// further ones and few walks run alone at the end; none shorter than
// the minimum; 1 means one walk over the whole query.
Uint slicesfor(Uint positions, const Scanoptions *options)
{
  Uint threads =
      options != nullptr ? std::min(std::max<Uint>(options->threads, 1), SCANMAXTHREADS) : 1;
  Uint walks = walksfor(options);
  if (threads == 1 && walks == 1)
    return 1;
  Uint slices = threads * walks * SLICESPERWALK;
  return std::max<Uint>(1, std::min(slices, positions / sliceminimumfor(options)));
}

} // namespace

void startmatchscan(Matchscan *scan, const Suffixtree *stree, const Uchar *query, Uint querylen,
                    Uint minlength, bool mumcandidates, const Scanoptions *options)
{
  *scan = Matchscan{};
  scan->stree = stree;
  scan->query = query;
  scan->querylen = querylen;
  scan->minlength = minlength;
  scan->mumcandidates = mumcandidates;
  scan->jump = jumpfor(stree, minlength, options);
  scan->hot = std::min(HOTSYMBOLS, minlength);
  scan->childtable = options != nullptr ? options->childtable : nullptr;
  Uint positions = 0; // query positions at which a row may start
  if (mumcandidates)
    positions = querylen >= minlength ? querylen : 0;
  else if (minlength > 0 && querylen >= minlength)
    positions = querylen - minlength + 1;
  Uint slices = slicesfor(positions, options);
  if (slices > 1)
    startslices(scan, positions, slices, options);
  else
    startwalk(&scan->walk, query, query + positions);
}

bool nextmatchscan(Matchscan *scan, Match *match)
{
  if (scan->slices != nullptr)
    return nextslicerow(scan, match);
  return nextwalk(scan, &scan->walk, match);
}

void endmatchscan(Matchscan *scan)
{
  if (scan->workers != nullptr)
    closepool(static_cast<Scanpool *>(scan->workers));
  releasewalk(&scan->walk);
  if (scan->slices != nullptr) {
    for (Uint i = 0; i < scan->slicecount; i++) {
      releasewalk(&scan->slices[i].walk);
      if (scan->slices[i].rows != nullptr)
        FREESPACE(scan->slices[i].rows);
    }
    FREESPACE(scan->slices);
    scan->slicecount = scan->front = 0;
  }
}

void haltscanthreads()
{
  while (pools != nullptr)
    closepool(pools);
}

Sint findmaxmatches(const Suffixtree *stree, Uint minlength, Matchcallback matchcallback,
                    void *matchinfo, const Uchar *query, Uint querylen, Uint querytag)
{
  return runmatchscan(stree, minlength, false, matchcallback, matchinfo, query, querylen, querytag,
                      maxmatchphase);
}

Sint findmumcandidates(const Suffixtree *stree, Uint minlength, Matchcallback matchcallback,
                       void *matchinfo, const Uchar *query, Uint querylen, Uint querytag)
{
  return runmatchscan(stree, minlength, true, matchcallback, matchinfo, query, querylen, querytag,
                      mumcandidatephase);
}
