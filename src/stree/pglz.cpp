// pglz decoding: a stream is a sequence of control groups, a control
// byte whose bits (lowest first) say whether each of the next eight
// items is a literal byte (0) or a match (1): two bytes giving a length
// of 3 to 17 and an offset of 1 to 4095 back into the output, and a
// third byte adding to the length when the first says 18.
#include "stree/pglz.h"

#include <cstring>

namespace {

constexpr std::int32_t MAXMATCH = 273;
// Bytes a fast group may read past its items and write past its output.
constexpr std::int32_t SLACK = 16;

struct Cursor {
  const unsigned char *sp, *srcend;
  unsigned char *dest, *dp, *destend;
};

// Reads a match's length and offset; false when the offset reaches
// before the output's start.
inline bool readmatch(Cursor *c, std::int32_t *len, std::int32_t *off)
{
  *len = (c->sp[0] & 0x0f) + 3;
  *off = ((c->sp[0] & 0xf0) << 4) | c->sp[1];
  c->sp += 2;
  if (*len == 18)
    *len += *c->sp++;
  return *off != 0 && *off <= c->dp - c->dest;
}

// One group with room to spare on both sides: each run of literals is
// one 8-byte copy, a match at least 8 back is copied 8 or 16 bytes at a
// time (each block's source is written before it is read).
inline bool fastgroup(Cursor *c)
{
  unsigned ctrl = *c->sp++ | 0x100u; // the stop bit ends the last run
  int items = 8;
  for (;;) {
    int literals = __builtin_ctz(ctrl);
    std::memcpy(c->dp, c->sp, 8);
    c->dp += literals;
    c->sp += literals;
    items -= literals;
    if (items == 0)
      return true;
    ctrl >>= literals + 1;
    std::int32_t len, off;
    if (!readmatch(c, &len, &off))
      return false;
    const unsigned char *from = c->dp - off;
    unsigned char *end = c->dp + len;
    if (off >= 16) {
      for (; c->dp < end; c->dp += 16, from += 16)
        std::memcpy(c->dp, from, 16);
    } else if (off >= 8) {
      for (; c->dp < end; c->dp += 8, from += 8)
        std::memcpy(c->dp, from, 8);
    } else {
      for (; c->dp < end; c->dp++, from++)
        *c->dp = *from;
    }
    c->dp = end;
    if (--items == 0)
      return true;
  }
}

// One group near either end, item by item with every bound checked.
inline bool slowgroup(Cursor *c)
{
  unsigned ctrl = *c->sp++;
  for (int i = 0; i < 8 && c->sp < c->srcend && c->dp < c->destend; i++, ctrl >>= 1) {
    if ((ctrl & 1) == 0) {
      *c->dp++ = *c->sp++;
      continue;
    }
    std::int32_t len, off;
    if (c->srcend - c->sp < 2 || ((c->sp[0] & 0x0f) == 15 && c->srcend - c->sp < 3) ||
        !readmatch(c, &len, &off))
      return false;
    if (len > c->destend - c->dp)
      len = std::int32_t(c->destend - c->dp);
    for (const unsigned char *from = c->dp - off; len > 0; len--)
      *c->dp++ = *from++;
  }
  return true;
}

} // namespace

std::int32_t pglzdecode(Pglzstream *stream, const unsigned char *source, std::int32_t size,
                        bool last)
{
  Cursor c = {source, source + size, stream->dest, stream->dest + stream->written,
              stream->dest + stream->destsize};
  const unsigned char *stop = last ? c.srcend : c.srcend - (PGLZGROUPBYTES - 1);
  bool sound = true;
  while (sound && c.srcend - c.sp >= PGLZGROUPBYTES + SLACK &&
         c.destend - c.dp >= 8 * MAXMATCH + SLACK)
    sound = fastgroup(&c);
  while (sound && c.sp < stop && c.dp < c.destend)
    sound = slowgroup(&c);
  stream->written = std::int32_t(c.dp - c.dest);
  return sound ? std::int32_t(c.sp - source) : -1;
}
