// Progress of long builds and searches, sent as NOTICE lines when the
// setting seqmora.progress is on.
#pragma once
#include "engine/suffixtree.h"
#include "frame/sqlfunction.h"

// Defines the setting seqmora.progress; from _PG_init.
void defineprogresssettings();

// One build or search being reported.
struct Progressreport {
  const char *caller; // the SQL function, named in each line
  Uint total;         // bases to go through
  Uint nexttenth;     // next tenth to report (1 .. 10); 11: nothing more
};

// Starts a report of caller over total bases; it stays silent unless
// the setting is on and total is at least 100,000.
void startprogress(Progressreport *report, const char *caller, Uint total);

// Reports every tenth of the total that done bases reach, once each:
// "stree_build: 40 % of 5,333,942 bases". Safe while engine code runs
// on the backend's own thread.
void reportprogress(Progressreport *report, Uint done);

// Construction's progress callbacks over a Progressreport: the engine
// reports each hundredth of the text, and once at the end.
Sint buildprogress(Uint counter, void *report);
Sint buildfinalprogress(void *report);
