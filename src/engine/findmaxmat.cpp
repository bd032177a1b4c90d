// Maximal exact matches between a query and the text of a suffix tree.
#include "suffixtree.h"

namespace {

// The state of one findmaxmatches call.
struct Maxmatchstate {
  const Suffixtree *stree;     // the tree searched
  Nodemarkarray marks;         // one mark per branch node on the traversal stack
  Patharray path;              // branch nodes passed by the current extension
  Treelocation matchend;       // end of the longest match at queryposition
  const Uchar *querystart;     // first query character
  const Uchar *queryposition;  // start of the current query suffix
  Uint querylen;               // query length
  Uint querytag;               // passed to every callback
  Uint minlength;              // minimal match length
  Uint previouslength;         // length of the last extension, for the rescan hint
  Matchcallback matchcallback; // receives the matches
  void *matchinfo;             // the callback's data
};

Sint reportmatch(Maxmatchstate *state, Uint length, Uint textposition)
{
  return state->matchcallback(state->matchinfo, length, textposition, state->querytag,
                              Uint(state->queryposition - state->querystart));
}

Sint processleaf(Uint leafnumber, Uint *lcanode, void *info)
{
  (void)lcanode;
  Maxmatchstate *state = static_cast<Maxmatchstate *>(info);
  if (!leftmaximalstree(state->stree, leafnumber, state->querystart, state->queryposition))
    return 0;
  Uint length =
      leafmatchlengthstree(&state->marks, &state->matchend, state->stree->leafarray + leafnumber);
  return reportmatch(state, length, leafnumber);
}

bool processbranch1(Uint *node, void *info)
{
  Maxmatchstate *state = static_cast<Maxmatchstate *>(info);
  pushnodemarkstree(&state->marks, &state->path, &state->matchend, node, state->minlength);
  return true;
}

Sint processbranch2(Uint *node, void *info)
{
  (void)node;
  static_cast<Maxmatchstate *>(info)->marks.count--;
  return 0;
}

// Reports the maximal matches at queryposition, whose window (minlength
// characters) is located at window; non-zero when the callback ended the
// search. O(extension + nodes below window).
Sint enumeratemaxmatches(Maxmatchstate *state, const Treelocation *window)
{
  const Suffixtree *stree = state->stree;
  Uint rescanlength = state->previouslength >= 2 ? state->previouslength - 1 : 0;
  state->path.count = 0;
  findprefixpathstree(stree, &state->path, &state->matchend, window,
                      state->queryposition + state->minlength,
                      state->querystart + state->querylen - 1, rescanlength);
  state->marks.count = 0;
  state->previouslength = state->matchend.stringlength;
  if (window->lowernode.toleaf) {
    Uint leaf = Uint(window->lowernode.address - stree->leafarray);
    if (!leftmaximalstree(stree, leaf, state->querystart, state->queryposition))
      return 0;
    return reportmatch(state, state->matchend.stringlength, leaf);
  }
  processbranch1(window->lowernode.address, state);
  return depthfirststree(stree, &window->lowernode, processleaf, processbranch1, processbranch2,
                         nullptr, nullptr, state);
}

// The search proper; the caller releases marks and path.
Sint searchmaxmatches(Maxmatchstate *state)
{
  const Suffixtree *stree = state->stree;
  Uint minlength = state->minlength;
  const Uchar *querylast = state->querystart + state->querylen - 1;
  const Uchar *windowend = state->querystart + minlength - 1;
  Treelocation window;
  scanprefixfromnodestree(stree, &window, stree->brancharray, state->querystart, windowend, 0);
  state->previouslength = window.stringlength;
  while (windowend < querylast) {
    countworkstree(1);
    if (window.stringlength >= minlength && enumeratemaxmatches(state, &window) != 0)
      return -1;
    windowend++;
    const Uchar *next = state->queryposition + 1;
    if (window.stringlength == 0) {
      scanprefixfromnodestree(stree, &window, stree->brancharray, next, windowend, 0);
    } else {
      linklocstree(stree, &window, &window);
      scanprefixstree(stree, &window, &window, next + window.stringlength, windowend, 0);
    }
    state->queryposition = next;
  }
  while (window.stringlength != 0 && window.stringlength >= minlength) {
    countworkstree(1);
    if (enumeratemaxmatches(state, &window) != 0)
      return -2;
    linklocstree(stree, &window, &window);
    state->queryposition++;
  }
  return 0;
}

} // namespace

void pushnodemarkstree(Nodemarkarray *marks, const Patharray *path, const Treelocation *matchend,
                       const Uint *node, Uint minlength)
{
  Uint k = marks->count;
  if (k >= marks->capacity) {
    marks->capacity += MARKINCREMENT;
    marks->entries = ALLOCSPACE(marks->entries, Nodemark, marks->capacity);
  }
  Nodemark mark{k == 0 ? minlength : marks->entries[k - 1].matchlength, 0};
  if (k == 0 || marks->entries[k - 1].onpath) {
    if (k < path->count) {
      if (path->entries[k].node == node)
        mark = Nodemark{path->entries[k].depth, 1};
    } else if (k == path->count && matchend->lowernode.address == node) {
      mark = Nodemark{matchend->stringlength, Uchar(matchend->edgerest == 0)};
    }
  }
  marks->entries[k] = mark;
  marks->count = k + 1;
}

Uint leafmatchlengthstree(const Nodemarkarray *marks, const Treelocation *matchend,
                          const Uint *leafaddress)
{
  if (marks->count == 0)
    return matchend->stringlength;
  const Nodemark *top = marks->entries + marks->count - 1;
  if (top->onpath && matchend->lowernode.address == leafaddress)
    return matchend->stringlength;
  return top->matchlength;
}

Sint findmaxmatches(const Suffixtree *stree, Uint minlength, Matchcallback matchcallback,
                    void *matchinfo, const Uchar *query, Uint querylen, Uint querytag)
{
  if (minlength == 0 || querylen < minlength)
    return 0;
  Maxmatchstate state{};
  state.stree = stree;
  state.querystart = state.queryposition = query;
  state.querylen = querylen;
  state.querytag = querytag;
  state.minlength = minlength;
  state.matchcallback = matchcallback;
  state.matchinfo = matchinfo;
  Sint result = searchmaxmatches(&state);
  if (state.marks.entries != nullptr)
    FREESPACE(state.marks.entries);
  if (state.path.entries != nullptr)
    FREESPACE(state.path.entries);
  return result;
}
