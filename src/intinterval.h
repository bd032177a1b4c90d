// int_interval values made by other units.
#pragma once
#include "sqlfunction.h"

// A new interval (low, high) in the current memory context.
Datum iintdatum(int32 low, int32 high);

// An int_interval[] of count interval datums; elemtype is the
// int_interval type's oid.
Datum iintarray(Datum *intervals, int count, Oid elemtype);

// The bounds of an int_interval datum.
void iintbounds(Datum interval, int32 *low, int32 *high);
