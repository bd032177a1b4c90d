// References in parts: the test that keeps a part's MUM rows only when
// their string occurs in no other part (the rule is stated with
// occursstree in the engine header).
#pragma once
#include "search/search.h"
// The engine header comes before any server header.
#include "stree/chunks.h"

// A row of a MUM search of a reference in parts: the part that found
// it and the matched string, read on the strand searched.
struct Partstring {
  int part;            // index of its part in the reference's parts; -1: a part not held here
  const Uchar *string; // the matched string
  Uint length;         // its length
};

// Sets found[k] to 1 for each row whose string occurs in a part of ref
// other than its own; leaves the others. Each part's tree is read once,
// held by the call site flinfo until the next part replaces it.
// O(parts * (count + sum of lengths)).
void markelsewhere(FmgrInfo *flinfo, const Storedreference *ref, const Partstring *rows, Uint count,
                   Uchar *found);
