// What the module's aggregates share.
#pragma once
#include "frame/sqlfunction.h"

// The memory context of the aggregate that calls fcinfo's function, which
// its state lives in; 0A000 when the function is called outside an
// aggregate. O(1).
MemoryContext aggregatecontext(FunctionCallInfo fcinfo);
