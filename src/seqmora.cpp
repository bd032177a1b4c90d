// Module frame of seqmora: the magic block and the sequence utilities.
extern "C" {
#include "postgres.h"
#include "fmgr.h"

PG_MODULE_MAGIC;
}
