// What the module's aggregates share.
#include "frame/aggregate.h"

extern "C" {
#include "utils/lsyscache.h"
}

MemoryContext aggregatecontext(FunctionCallInfo fcinfo)
{
  MemoryContext context;
  // Plain and window aggregates both give a nonzero result; on zero the ERROR does not return, so
  // callers never receive a null context.
  if (AggCheckCallContext(fcinfo, &context) == 0)
    ereport(ERROR,
            (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
             errmsg("%s called outside an aggregate", get_func_name(fcinfo->flinfo->fn_oid))));
  return context;
}
