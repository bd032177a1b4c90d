// The resumable match scan: maximal matches and MUM candidates of a
// query, one row per step, and the two callback searches built on it.
#include "suffixtree.h"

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

// Starts a walk over the query positions first .. end - 1 with a fresh
// scan from the root at first: the window of minlength symbols, or the
// longest match up to the query's end for MUM candidates. A walk that
// starts mid-query yields exactly the rows of its positions.
void startwalk(const Matchscan *scan, Matchwalk *walk, const Uchar *first, const Uchar *end)
{
  const Suffixtree *stree = scan->stree;
  *walk = Matchwalk{};
  walk->position = first;
  walk->end = end;
  walk->phase = first < end ? Walkphase::position : Walkphase::done;
  if (walk->phase == Walkphase::done)
    return;
  const Uchar *right = scan->mumcandidates ? querylast(scan) : first + scan->minlength - 1;
  walk->scanstop =
      scanprefixfromnodestree(stree, &walk->location, stree->brancharray, first, right, 0);
  walk->previouslength = walk->location.stringlength;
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

// Extends the matched window at the walk's position to the longest
// match, recording the branch nodes it passes, and opens the depth-first
// enumeration below the window; a window inside a leaf edge has its one
// row at once. True with *match set when that row is reported.
bool beginleaves(const Matchscan *scan, Matchwalk *walk, Match *match)
{
  const Suffixtree *stree = scan->stree;
  Uint rescanlength = walk->previouslength >= 2 ? walk->previouslength - 1 : 0;
  walk->path.count = 0;
  findprefixpathstree(stree, &walk->path, &walk->matchend, &walk->location,
                      walk->position + scan->minlength, querylast(scan), rescanlength);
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
bool nextleaf(const Matchscan *scan, Matchwalk *walk, Match *match)
{
  const Suffixtree *stree = scan->stree;
  for (;;) {
    countworkstree(1);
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

// Moves the window of a maximal-match walk one position on: a suffix
// link and a scan of the symbols that enter the window.
void advancewindow(const Matchscan *scan, Matchwalk *walk)
{
  const Suffixtree *stree = scan->stree;
  Treelocation *location = &walk->location;
  const Uchar *windowend = walk->position + scan->minlength - 1;
  if (location->stringlength == 0) {
    scanprefixfromnodestree(stree, location, stree->brancharray, walk->position, windowend, 0);
  } else {
    linklocstree(stree, location, location);
    scanprefixstree(stree, location, location, walk->position + location->stringlength, windowend,
                    0);
  }
}

// Moves the longest match of a MUM walk one position on: after a scan
// that stopped inside the query, a suffix link and a scan from where it
// stopped; once a match reached the query's end, the suffix link alone.
void advancelongest(const Matchscan *scan, Matchwalk *walk)
{
  const Suffixtree *stree = scan->stree;
  Treelocation *location = &walk->location;
  if (walk->scanstop == nullptr) {
    linklocstree(stree, location, location);
  } else if (location->stringlength == 0) {
    walk->scanstop = scanprefixfromnodestree(stree, location, stree->brancharray,
                                             walk->scanstop + 1, querylast(scan), 0);
  } else {
    linklocstree(stree, location, location);
    walk->scanstop = scanprefixstree(stree, location, location, walk->scanstop, querylast(scan), 0);
  }
}

// The row of a MUM walk at its position, if it has one; false with the
// walk done once a match that reached the query's end got too short.
bool mumatposition(const Matchscan *scan, Matchwalk *walk, Match *match)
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

// Steps a walk to its next row; false when its slice is done.
bool nextwalk(const Matchscan *scan, Matchwalk *walk, Match *match)
{
  for (;;) {
    switch (walk->phase) {
    case Walkphase::position:
      countworkstree(1);
      if (scan->mumcandidates) {
        if (mumatposition(scan, walk, match))
          return true;
      } else if (walk->location.stringlength < scan->minlength) {
        walk->phase = Walkphase::advance;
      } else if (beginleaves(scan, walk, match)) {
        return true;
      }
      break;
    case Walkphase::leaves:
      if (nextleaf(scan, walk, match))
        return true;
      break;
    case Walkphase::advance:
      walk->position++;
      if (walk->position >= walk->end) {
        walk->phase = Walkphase::done;
        break;
      }
      if (scan->mumcandidates)
        advancelongest(scan, walk);
      else
        advancewindow(scan, walk);
      walk->phase = Walkphase::position;
      break;
    case Walkphase::done:
      return false;
    }
  }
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

} // namespace

void startmatchscan(Matchscan *scan, const Suffixtree *stree, const Uchar *query, Uint querylen,
                    Uint minlength, bool mumcandidates, const Scanoptions *options)
{
  (void)options;
  *scan = Matchscan{};
  scan->stree = stree;
  scan->query = query;
  scan->querylen = querylen;
  scan->minlength = minlength;
  scan->mumcandidates = mumcandidates;
  Uint positions = 0; // query positions at which a row may start
  if (mumcandidates)
    positions = querylen >= minlength ? querylen : 0;
  else if (minlength > 0 && querylen >= minlength)
    positions = querylen - minlength + 1;
  startwalk(scan, &scan->walk, query, query + positions);
}

bool nextmatchscan(Matchscan *scan, Match *match)
{
  return nextwalk(scan, &scan->walk, match);
}

void endmatchscan(Matchscan *scan)
{
  releasewalk(&scan->walk);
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
