// The engine's host hooks pointed at the server: fatal conditions become
// SQL errors, long loops honour cancel requests, and every engine block
// carries the owner tag of the call or scan that took it.
#include "stree/stree.h"

#include <cstring>

extern "C" {
#include "miscadmin.h"
}

// The engine's fatal conditions become SQL errors, their SQLSTATE chosen
// by class; the diagnostic, which names engine functions, files and
// lines, goes to the detail. runengine releases the blocks of the
// operation that failed, other operations keep theirs.
static void raiseenginefatal(Enginefailure failure, const char *diagnostic)
{
  int length = int(std::strcspn(diagnostic, "\n"));
  if (failure == Enginefailure::nomemory)
    ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("out of memory"),
                    errdetail("The suffix tree engine failed: %.*s", length, diagnostic)));
  ereport(ERROR, (errcode(ERRCODE_INTERNAL_ERROR), errmsg("suffix tree engine failure"),
                  errdetail("%.*s", length, diagnostic)));
}

// Lets long engine loops honour cancel requests and statement_timeout.
static void checkserverinterrupts()
{
  CHECK_FOR_INTERRUPTS();
}

// Runs op(arg) with the engine's hooks pointed at the server and its new
// blocks tagged owner. An error on the way releases the owner's blocks
// before it goes on, having stopped the threads of the backend's scans
// first: an error between two rows of a scan finds them parked, their
// record among those blocks; op releases them itself on success.
void runengine(const void *owner, void (*op)(void *), void *arg)
{
  setfatalhandler(raiseenginefatal);
  setinterrupthandler(checkserverinterrupts);
  const void *previous = setspaceowner(owner);
  PG_TRY();
  {
    op(arg);
  }
  PG_CATCH();
  {
    haltscanthreads();
    wrapspaceowner(owner);
    setspaceowner(previous);
    PG_RE_THROW();
  }
  PG_END_TRY();
  setspaceowner(previous);
}
