// Module frame of seqmora: the magic block, the library's start, which
// defines the module's settings, and the backend's exit callback.
#include "stree.h"

#include "seqmora.h"

extern "C" {
#include "storage/ipc.h"
#include "utils/guc.h"

PG_MODULE_MAGIC;

void _PG_init(void);
}

bool progressnotices = false;

// Runs when the library is loaded: defines the settings and, when it is
// preloaded, requests shared memory.
void _PG_init(void)
{
  DefineCustomBoolVariable("seqmora.progress",
                           "Reports the progress of long builds and searches as notices.",
                           "Builds and searches of 100,000 bases or more send a NOTICE about "
                           "every 10 %.",
                           &progressnotices, false, PGC_USERSET, 0, nullptr, nullptr, nullptr);
  initstreecache();
  definesearchsettings();
  MarkGUCPrefixReserved("seqmora");
}

// One callback for both, so that the threads stop before the pins go
// whichever of the two the backend took first.
static void leavebackend(int, Datum)
{
  haltscanthreads();
  releasesharedpins();
}

void watchbackendexit()
{
  static bool watching = false;
  if (watching)
    return;
  before_shmem_exit(leavebackend, 0);
  watching = true;
}
