// Module frame of seqmora: the magic block.
#include "sqlfunction.h"

extern "C" {
PG_MODULE_MAGIC;
}
