// How a reference is split into parts: one tree indexes at most
// MAXTEXTLEN bases, so a whole genome is stored as several trees, cut
// between records only.
#pragma once
#include "stree/stree.h"

// Defines seqmora.reference_part_limit; from definechunksettings.
void definepartlimit();

// seqmora.reference_part_limit, in bytes.
std::uint64_t referencepartlimit();

// The part (from 0) of each of count records of lengths, in parts[]:
// records in order, a part taking records while its text (its records
// joined by n) stays within limit bytes; a record longer than limit is a
// part of its own. 22023 for a record of no base, 54000 for a record
// longer than a tree holds. Returns the number of parts. O(count).
int splitparts(const std::uint64_t *lengths, int count, std::uint64_t limit, int32 *parts);
