// Module frame of seqmora: the magic block and the load function, which
// defines the module's settings.
#include "sqlfunction.h"

#include "seqmora.h"

extern "C" {
#include "utils/guc.h"

PG_MODULE_MAGIC;
}

bool progressnotices = false;

// Defines the settings when the server loads the module.
extern "C" void _PG_init(void)
{
  DefineCustomBoolVariable("seqmora.progress",
                           "Reports the progress of long builds and searches as notices.",
                           "Builds and searches of 100,000 bases or more send a NOTICE about "
                           "every 10 %.",
                           &progressnotices, false, PGC_USERSET, 0, nullptr, nullptr, nullptr);
  MarkGUCPrefixReserved("seqmora");
}
