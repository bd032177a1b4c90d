// One search of a stored tree, whatever SQL function asks for it:
// maxmatch, maxmatch0, maxmatchcount, stree_matches and the reference
// functions' check. Each reads its SQL arguments into a Searcharguments
// record; readrequest checks them in one order with one set of messages
// and gives a Searchrequest; one driver (Matchsearch, nextfound) yields
// its rows, run value per call (beginrowsearch, nextrowsearch) or to the
// end (runsearch).
#pragma once
#include "stree/stree.h"
// The engine header comes before any server header.
#include "frame/progress.h"

extern "C" {
#include "funcapi.h"
#include "utils/array.h"
}

// ===================================================================
// The request
// ===================================================================

// What a search reports.
enum class Matchkind : Uchar {
  maxmatch, // maximal matches
  mumcand,  // MUM candidates: longest at their query position, unique in the tree
  mum       // MUMs: unique in the tree and in the strand searched
};

// How minimal length 0 and an empty query read. The 1.0 functions
// (maxmatch, maxmatch0, maxmatchcount) take 0 as the query's length and
// refuse an empty query; stree_matches and the reference functions
// refuse 0 and find no row in an empty query. Below 0 is refused by all.
enum class Argumentrules : Uchar { version10, current };

// The SQL arguments of one search, as given.
struct Searcharguments {
  const char *caller;      // SQL function, named in progress notices
  Argumentrules rules;     // how minimal length 0 and an empty query read
  FunctionCallInfo fcinfo; // the call: its argument 0 is the tree
  Treepin *pin;            // holds the tree past the call (value per call), or null
  const varlena *tree;     // the tree, held by the caller, when not argument 0; or null
  ArrayType *records;      // record map (int_interval[]), or null
  Uint allrecords;         // records of the whole reference when the map is one part's, or 0
  ArrayType *queryrecords; // query record map (int_interval[]), or null
  const text *query;       // the query; value per call: a copy as long-lived as the search
  const Uchar *reverse;    // its reverse complement, made by an earlier search of the same
                           // query and as long-lived, or null
  ArrayType *queries;      // a batch's queries (text[]) in place of query, or null
  const text *kind;        // 'maxmatch', 'mumcand' or 'mum'; null: mum decides
  bool mum;                // without kind: MUM candidates, else maximal matches
  const text *strands;     // 'forward', 'reverse' or 'both'; null: forward
  int32 minlength;         // minimal match length
  bool acgtonly;           // matches of a, c, g and t only
  bool stopatfirst;        // the search ends after its first row
  const void *rowdata;     // what the caller's rows need besides the request (value per
                           // call: as long-lived as the search), or null
};

// The queries of a batch, checked; in the order of the array's elements
// (all dimensions flattened).
struct Querybatch {
  const Uchar **queries; // each query, null for a NULL element
  Uint *lengths;         // their lengths
  Uint count;            // elements
};

// One search, its arguments checked.
struct Searchrequest {
  const char *caller;      // SQL function, named in progress notices
  Suffixtree stree;        // the tree, loaded over its stored value
  Recordmap map;           // records of the tree; count 0 without a map
  Recordmap querymaps[2];  // records of the query on each strand searched, the reverse
                           // strand's mirrored (its record k is forward record count-1-k);
                           // count 0 without a query map
  const Uchar *strands[2]; // the query forward and reverse complemented (when searched)
  Uint querylen;           // query length
  Matchkind kind;          // what is reported
  Uint firststrand;        // first strand searched: 0 forward, 1 reverse
  Uint laststrand;         // last strand searched
  Uint minlength;          // minimal match length, 1 or more
  bool acgtonly;           // matches of a, c, g and t only
  bool stopatfirst;        // the search ends after its first row
  Querybatch batch;        // a batch's queries; count 0 for a search of one query
};

// Checks the arguments and fills *request, in this order: kind, strands,
// minimal length, query, query record map, tree, record map, whether the
// kind may search those maps. All raise 22023 but the last (0A000). Returns false when the
// search can have no row (a query shorter than the minimal length); the
// tree is then read only to check a record map.
// A batch (args->queries) has its queries checked in place of one query,
// each as a query of stree_matches, and is always possible.
bool readrequest(Searchrequest *request, const Searcharguments *args);

// The search of query k of a batch request, with no batch of its own;
// false when it can have no row (a NULL or short query). O(1).
bool batchquery(Searchrequest *request, const Searchrequest *batch, Uint k);

// ===================================================================
// The driver
// ===================================================================

// A row before its SQL form: strand, match and record.
struct Foundmatch {
  Uint strand;      // 0 forward, 1 reverse
  Match match;      // query position in the strand searched
  Uint record;      // record of the map, 0 without one
  Uint queryrecord; // record of the query map (in forward order), 0 without one
};

// The 1-based position of a row's match in its record of the tree (in
// the tree without a map).
Uint matchrefpos(const Searchrequest *r, const Foundmatch *f);

// The 1-based forward query position of a row's match, in its query
// record with a query map.
Uint matchquerypos(const Searchrequest *r, const Foundmatch *f);

// A search in progress: strands, their a/c/g/t runs when only those may
// match, the MUMs of a strand, the record pieces of a match. Plain data
// in the caller's memory; its engine blocks carry the owner tag of the
// runengine calls that drive it.
struct Matchsearch {
  Searchrequest request;   // what is searched
  Progressreport progress; // its progress notices, over every strand searched
  Matchscan scan;          // the scan of the current run
  bool scanning;           // the scan was started
  Uint strand;             // strand being searched
  Uint runfrom;            // where the next run of the strand is looked for
  Uint runstart;           // start of the run being scanned
  bool inrun;              // a run is being scanned
  Match rest;              // what follows the pieces taken from a match
  Match *mums;             // MUMs of the strand (engine block), or null
  Uint mumcount, mumnext;  // their number, the next to return
  bool mumsready;          // the strand's MUMs are collected
  bool fed;                // the strands' matches were found beforehand, not scanned
  const Match *fedrows[2]; // those of each strand
  Uint fedcount[2];        // their number
  Uint fednext;            // the next to take on the current strand
  bool ended;              // no further row
};

// The next run of strand (the query or its reverse complement) from
// *from that a search scans: the rest of it, or with acgtonly its next
// run of a, c, g and t; at least minlength long; *from moves past it.
// false when none is left. O(symbols passed).
bool nextqueryrun(const Searchrequest *request, const Uchar *strand, Uint *from, Uint *start,
                  Uint *len);

// Sets a search of request, which it copies. O(1).
void startsearch(Matchsearch *search, const Searchrequest *request);

// Has the search take the matches of each strand from rows (in the order
// of that strand's scan, query positions of the whole strand) in place
// of scanning it: a batch scanned its queries at once. Right after
// startsearch; the rows must stay until endsearch. O(1).
void feedsearch(Matchsearch *search, const Match *const rows[2], const Uint counts[2]);

// The next row of the search; false at its end (and after it). Engine
// code: call it under runengine.
bool nextfound(Matchsearch *search, Foundmatch *found);

// Releases the scan and the MUMs a search holds, at its end or before.
void endsearch(Matchsearch *search);

// ===================================================================
// Running a search for an SQL function
// ===================================================================

// Fills the arguments of a value-per-call search on its first call, in
// the multi-call memory context.
using Argumentreader = void (*)(FunctionCallInfo fcinfo, Searcharguments *args);

// First call of a value-per-call search: reads and checks the arguments
// (readargs finds rowdata in args->rowdata), sets the search and the row
// type in the multi-call memory context and has what it holds released
// when that context goes. false when the search can have no row. After
// endrowsearch, it sets the next search of the same call sequence (a
// reference's next part).
bool beginrowsearch(FunctionCallInfo fcinfo, FuncCallContext *funcctx, Argumentreader readargs,
                    const void *rowdata = nullptr);

// Ends the search beginrowsearch set before its context goes: its
// threads joined, its engine blocks and its tree released. O(blocks).
void endrowsearch(FuncCallContext *funcctx);

// The next row of the search beginrowsearch set; false at its end.
bool nextrowsearch(FuncCallContext *funcctx, Foundmatch *found);

// The request of the search beginrowsearch set.
const Searchrequest *rowsearchrequest(FuncCallContext *funcctx);

// The row data its argument reader gave (Searcharguments.rowdata).
const void *rowsearchdata(FuncCallContext *funcctx);

// Receives one row of a search run to the end; false ends the search.
using Rowfunction = bool (*)(void *info, const Foundmatch *row);

// Runs a whole search, each row handed to process.
void runsearch(const Searchrequest *request, Rowfunction process, void *info);

// The columns stree_matches gives a row: strand, length, reference
// position (in its record) and forward query position (in its query
// record), 1-based, record number and query record number.
void matchvalues(const Searchrequest *request, const Foundmatch *found, Datum values[6]);
