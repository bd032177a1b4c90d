// Candidates for maximal unique matches: the longest match at a query
// position when it occurs once in the text and is left-maximal.
#include "suffixtree.h"

Sint findmumcandidates(const Suffixtree *stree, Uint minlength, Matchcallback matchcallback,
                       void *matchinfo, const Uchar *query, Uint querylen, Uint querytag)
{
  if (querylen == 0 || querylen < minlength)
    return 0;
  const Uchar *querylast = query + querylen - 1;
  const Uchar *position = query;
  Treelocation loc;
  const Uchar *stop = scanprefixfromnodestree(stree, &loc, stree->brancharray, query, querylast, 0);
  while (stop != nullptr) {
    countworkstree(1);
    if (mumcandidatestree(stree, &loc, minlength, query, position) &&
        matchcallback(matchinfo, loc.stringlength, loc.stringstart, querytag,
                      Uint(position - query)) != 0)
      return -1;
    position++;
    if (loc.stringlength == 0) {
      stop = scanprefixfromnodestree(stree, &loc, stree->brancharray, stop + 1, querylast, 0);
    } else {
      linklocstree(stree, &loc, &loc);
      stop = scanprefixstree(stree, &loc, &loc, stop, querylast, 0);
    }
  }
  // A query that matches up to its end leaves as many positions to this
  // phase as the match is long, so it counts its work too.
  while (loc.stringlength != 0 && loc.stringlength >= minlength) {
    countworkstree(1);
    if (mumcandidatestree(stree, &loc, minlength, query, position) &&
        matchcallback(matchinfo, loc.stringlength, loc.stringstart, querytag,
                      Uint(position - query)) != 0)
      return -2;
    position++;
    linklocstree(stree, &loc, &loc);
  }
  return 0;
}
