// A decoder of the server's pglz compression format, for the first fetch
// of a compressed stored tree: it takes the stream piece by piece, as the
// toast chunks are read, and writes straight into the tree's copy. It
// decodes whole control groups at a time, the literals of a group by one
// copy, which makes it about twice as fast as the server's decoder on
// trees (mostly literals). Plain C++: it knows nothing of the server.
#pragma once

#include <cstdint>

// A control byte and eight items of at most three bytes each.
constexpr std::int32_t PGLZGROUPBYTES = 25;

// The output of a stream being decoded: dest holds destsize bytes, of
// which the first written are decoded.
struct Pglzstream {
  unsigned char *dest;
  std::int32_t destsize;
  std::int32_t written;
};

// Decodes the control groups of source[0, size) that it holds whole, or
// all of them when last, appending to stream's output; a match is cut
// where the output is full, as the server's decoder cuts it. Returns the
// bytes consumed (the rest, fewer than PGLZGROUPBYTES, starts the next
// piece), or -1 when the data are corrupt: a match reaching before the
// output's start, or a truncated last item. The stream is complete when
// every byte is consumed and written equals destsize. O(size + output).
std::int32_t pglzdecode(Pglzstream *stream, const unsigned char *source, std::int32_t size,
                        bool last);
