// The reverse complement for other units.
#pragma once
#include <cstddef>

// Writes the reverse complement of src[0 .. len - 1] to dst, as revcomp
// does: IUPAC codes to their partners (upper case to upper case), every
// other byte to n. O(len).
void reversecomplement(const char *src, char *dst, std::size_t len);
