// The pglz decoder against the server's own compressor and decoder
// (libpgcommon): every stream decodes to its input whatever the pieces
// it arrives in, and a damaged stream never makes it read or write out
// of bounds (the build runs under ASan) nor pass as whole unless the
// server's decoder agrees with what it wrote.
#include "stree/pglz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

extern "C" {
struct PGLZ_Strategy;
extern const PGLZ_Strategy *const PGLZ_strategy_always;
std::int32_t pglz_compress(const char *source, std::int32_t slen, char *dest,
                           const PGLZ_Strategy *strategy);
std::int32_t pglz_decompress(const char *source, std::int32_t slen, char *dest,
                             std::int32_t rawsize, bool check_complete);
}

namespace {

using Bytes = std::vector<unsigned char>;

Bytes compress(const Bytes &plain)
{
  Bytes out(plain.size() + 4);
  std::int32_t n =
      pglz_compress(reinterpret_cast<const char *>(plain.data()), std::int32_t(plain.size()),
                    reinterpret_cast<char *>(out.data()), PGLZ_strategy_always);
  out.resize(n < 0 ? 0 : std::size_t(n));
  return out;
}

// Decodes stream arriving in random pieces, carrying undecoded bytes over
// as the fetch does; false when the decoder calls it corrupt or leaves it
// incomplete. out holds the expected size.
bool decodeinpieces(const Bytes &stream, Bytes *out, std::mt19937 *rng)
{
  Pglzstream s = {out->data(), std::int32_t(out->size()), 0};
  Bytes piece;
  std::size_t at = 0;
  for (;;) {
    std::size_t slice = std::min<std::size_t>((*rng)() % 3000 + 1, stream.size() - at);
    piece.insert(piece.end(), stream.begin() + at, stream.begin() + at + slice);
    at += slice;
    bool last = at == stream.size();
    Bytes exact(piece); // exactly sized, so that ASan sees any read past it
    std::int32_t used = pglzdecode(&s, exact.data(), std::int32_t(exact.size()), last);
    if (used < 0)
      return false;
    piece.erase(piece.begin(), piece.begin() + used);
    if (last)
      return piece.empty() && s.written == s.destsize;
    if (piece.size() >= std::size_t(PGLZGROUPBYTES))
      return false;
  }
}

// Texts that exercise every kind of item: literals, matches 1–7, 8–15
// and 16 or more back, lengths up to the longest.
Bytes sample(int kind, std::size_t n, std::mt19937 *rng)
{
  Bytes b(n);
  std::size_t back = 1; // kind 3: the distance of the stretch being copied
  for (std::size_t i = 0; i < n; i++) {
    switch (kind) {
    case 0: // random bytes, but for a repeat now and then: mostly literals
      b[i] = i % 512 < 360 || i < 512 ? (unsigned char)(*rng)() : b[i - 500];
      break;
    case 1: // DNA
      b[i] = "acgt"[(*rng)() % 4];
      break;
    case 2: // short periods and runs
      b[i] = i % ((i / 5000) % 15 + 1) == 0 ? 'x' : (unsigned char)(i / 5000);
      break;
    default: // stretches copied from up to 4,000 back, a new one now and then
      if (i < 64 || (*rng)() % 40 == 0) {
        b[i] = (unsigned char)(*rng)();
        back = 1 + (*rng)() % std::min<std::size_t>(i + 1, 4000);
      } else {
        b[i] = b[i - std::min(back, i)];
      }
      break;
    }
  }
  return b;
}

TEST(Pglz, DecodesWhatTheServerCompresses)
{
  std::mt19937 rng(7);
  for (int kind = 0; kind < 4; kind++) {
    for (std::size_t n : {std::size_t(1100), std::size_t(3000), std::size_t(200000)}) {
      Bytes plain = sample(kind, n, &rng);
      Bytes stream = compress(plain);
      ASSERT_FALSE(stream.empty()) << kind << " " << n;
      for (int round = 0; round < 4; round++) {
        Bytes out(plain.size());
        ASSERT_TRUE(decodeinpieces(stream, &out, &rng)) << kind << " " << n;
        ASSERT_EQ(out, plain) << kind << " " << n;
      }
    }
  }
}

TEST(Pglz, DamagedStreamsStayInBounds)
{
  std::mt19937 rng(11);
  for (int trial = 0; trial < 600; trial++) {
    Bytes plain = sample(trial % 4, 1100 + rng() % 20000, &rng);
    Bytes stream = compress(plain);
    ASSERT_FALSE(stream.empty()) << trial;
    if (trial % 3 == 0)
      stream.resize(rng() % stream.size()); // truncated
    else
      for (int k = 0; k < 1 + trial % 5; k++)
        stream[rng() % stream.size()] ^= (unsigned char)(1 + rng() % 255);
    Bytes out(plain.size());
    if (!decodeinpieces(stream, &out, &rng))
      continue;
    Bytes server(plain.size());
    ASSERT_EQ(pglz_decompress(reinterpret_cast<const char *>(stream.data()),
                              std::int32_t(stream.size()), reinterpret_cast<char *>(server.data()),
                              std::int32_t(server.size()), true),
              std::int32_t(server.size()))
        << trial;
    ASSERT_EQ(out, server) << trial;
  }
}

} // namespace
