// Module frame of seqmora: the magic block and the library's start.
#include "stree.h"

extern "C" {
PG_MODULE_MAGIC;

void _PG_init(void);
}

// Runs when the library is loaded: defines the settings and, when it is
// preloaded, requests shared memory.
void _PG_init(void)
{
  initstreecache();
}
