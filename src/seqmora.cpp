// Module frame of seqmora: the magic block and the module's settings.
#include "stree.h"

extern "C" {
PG_MODULE_MAGIC;

void _PG_init(void);
}

// Defines the settings when the module is loaded.
void _PG_init(void)
{
  definesearchsettings();
}
