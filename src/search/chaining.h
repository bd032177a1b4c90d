// The chaining that stree_chains and the alignment functions share: one
// search over both strands of a, c, g and t only, with a reference and a
// query record map, its rows kept as anchors within their records,
// grouped by reference record, query record and strand, each group
// chained by the engine.
#pragma once
#include "search/search.h"

// An anchor with its group: positions within the records.
struct Taggedanchor {
  Uint record;      // reference record of the map
  Uint queryrecord; // query record of the query map
  Uint strand;      // 0 forward, 1 reverse
  Anchor anchor;    // positions in the two records, the query's forward
};

// What is chained and which chains are kept, from the arguments.
struct Chainarguments {
  Uint window;     // predecessors looked at
  double minscore; // least chain score
  Uint minspan;    // least span on either side
};

// A chaining search, its arguments checked.
struct Chainsearch {
  Searchrequest request;    // the search of the anchors
  Chainarguments arguments; // window and filters
  bool possible;            // false when the search can have no row
};

// Reads and checks tree, records, query, queryrecords (arguments 0 to
// 3) and kind, minlength, window, minscore, minspan (arguments first to
// first + 4): the search's checks first, then window (1 or more),
// minscore (a number) and minspan (0 or more), all 22023.
void readchainsearch(FunctionCallInfo fcinfo, const char *caller, int first, Chainsearch *search);

// Receives the chains of one group: group is its first anchor (giving
// records and strand), anchors its count anchors in chain order.
using Chainsink = void (*)(void *info, const Taggedanchor *group, const Anchor *anchors,
                           const Chainset *chains);

// Runs the search and hands the chains of every group, by record, query
// record and strand, to sink, which runs as engine code.
void runchainsearch(const Chainsearch *search, Chainsink sink, void *info);
