// A batch of texts scanned as one query: the texts joined by a separator
// that never matches, so that the match scan interleaves and threads
// their walks as it does the slices of one long query.
#include "suffixtree.h"

#include <algorithm>
#include <cstring>

void startbatchscan(Batchscan *batch, const Suffixtree *stree, const Uchar *const *texts,
                    const Uint *lengths, Uint count, Uint minlength, bool mumcandidates,
                    const Scanoptions *options)
{
  *batch = Batchscan{};
  std::uint64_t total = count;
  for (Uint k = 0; k < count; k++)
    total += lengths[k];
  if (total > std::uint64_t(~Uint(0)))
    enginefatal(Enginefailure::internal,
                "startbatchscan: %u texts hold %llu symbols, more than %u\n", count,
                static_cast<unsigned long long>(total), ~Uint(0));
  batch->starts = ALLOCSPACE(nullptr, Uint, count + 1);
  batch->joined = ALLOCSPACE(nullptr, Uchar, std::max<Uint>(Uint(total), 1));
  batch->count = count;
  Uint at = 0;
  for (Uint k = 0; k < count; k++) {
    batch->starts[k] = at;
    std::memcpy(batch->joined + at, texts[k], lengths[k]);
    at += lengths[k];
    batch->joined[at++] = BATCHSEPARATOR;
  }
  batch->starts[count] = at;
  // The last separator ends no text before another: the query stops before it.
  Uint querylen = at > 0 ? at - 1 : 0;
  startmatchscan(&batch->scan, stree, batch->joined, querylen, minlength, mumcandidates, options);
}

Uint batchtext(const Batchscan *batch, Match *match)
{
  const Uint *after =
      std::upper_bound(batch->starts, batch->starts + batch->count + 1, match->queryposition);
  Uint text = Uint(after - batch->starts) - 1;
  match->queryposition -= batch->starts[text];
  return text;
}

void endbatchscan(Batchscan *batch)
{
  endmatchscan(&batch->scan);
  if (batch->joined != nullptr)
    FREESPACE(batch->joined);
  if (batch->starts != nullptr)
    FREESPACE(batch->starts);
  batch->count = 0;
}
