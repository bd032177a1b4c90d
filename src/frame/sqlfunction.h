// Included first by every SQL-facing unit: the server's base headers with
// C linkage, and the one way a unit declares an SQL-callable function.
#pragma once

extern "C" {
#include "postgres.h"

#include "fmgr.h"
}

// The function manager's info record of name, with C linkage. It stands
// directly above the definition `extern "C" Datum name(PG_FUNCTION_ARGS)`.
#define SQL_FUNCTION_INFO(name) \
  extern "C" {                  \
  PG_FUNCTION_INFO_V1(name);    \
  }
