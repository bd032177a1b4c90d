// A batch of texts scanned as one query: the texts joined by a separator
// that never matches, so that the match scan interleaves and threads
// their walks as it does the slices of one long query.
#include "suffixtree.h"

#include <algorithm>

Uchar *addbatchtext(Batchtexts *texts, Uint length)
{
  std::uint64_t length64 = std::uint64_t(texts->length) + length + 1;
  if (length64 > std::uint64_t(~Uint(0)))
    enginefatal(Enginefailure::internal,
                "addbatchtext: %u texts would hold %llu symbols, more than %u\n", texts->count + 1,
                static_cast<unsigned long long>(length64), ~Uint(0));
  Uint after = Uint(length64);
  if (after > texts->symbolcapacity) {
    texts->symbolcapacity = Uint(std::min<std::uint64_t>(
        std::max<std::uint64_t>(2 * std::uint64_t(texts->symbolcapacity), after), ~Uint(0)));
    texts->joined = ALLOCSPACE(texts->joined, Uchar, texts->symbolcapacity);
  }
  if (texts->count + 2 > texts->textcapacity) {
    texts->textcapacity = std::max<Uint>(2 * texts->textcapacity, 1024);
    texts->starts = ALLOCSPACE(texts->starts, Uint, texts->textcapacity);
  }
  Uchar *at = texts->joined + texts->length;
  texts->starts[texts->count++] = texts->length;
  texts->length = after;
  texts->starts[texts->count] = after;
  texts->joined[after - 1] = BATCHSEPARATOR;
  return at;
}

void clearbatchtexts(Batchtexts *texts)
{
  texts->count = 0;
  texts->length = 0;
}

void freebatchtexts(Batchtexts *texts)
{
  if (texts->joined != nullptr)
    FREESPACE(texts->joined);
  if (texts->starts != nullptr)
    FREESPACE(texts->starts);
  *texts = Batchtexts{};
}

void startbatchscan(Batchscan *batch, const Suffixtree *stree, const Batchtexts *texts,
                    Uint minlength, bool mumcandidates, const Scanoptions *options)
{
  *batch = Batchscan{};
  batch->texts = texts;
  // The last separator ends no text before another: the query stops before it.
  Uint querylen = texts->length > 0 ? texts->length - 1 : 0;
  startmatchscan(&batch->scan, stree, texts->joined, querylen, minlength, mumcandidates, options);
}

Uint batchtext(Batchscan *batch, Match *match)
{
  const Uint *starts = batch->texts->starts;
  while (starts[batch->cursor + 1] <= match->queryposition)
    batch->cursor++;
  match->queryposition -= starts[batch->cursor];
  return batch->cursor;
}

void endbatchscan(Batchscan *batch)
{
  endmatchscan(&batch->scan);
}
