// Module frame of seqmora: the magic block, the library's start, which
// has each unit define its settings, and the backend's exit callback.
#include "stree/stree.h"

#include "frame/progress.h"

extern "C" {
#include "storage/ipc.h"
#include "utils/guc.h"

PG_MODULE_MAGIC;

void _PG_init(void);
}

// Runs when the library is loaded: the units define their settings and,
// when it is preloaded, the tree cache requests shared memory.
void _PG_init(void)
{
  defineprogresssettings();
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
