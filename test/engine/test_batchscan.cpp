// The batch scan against the brute force: each text of a batch gets the
// rows it gets searched alone, whatever the threads, walks and slices.
#include "brute.h"

namespace {

// The rows of each text of a batch, in order, its texts written over
// those of a longer batch cleared; the scan must leave no block.
std::vector<std::vector<Match>> batchrows(const Tree &t, const std::vector<std::string> &texts,
                                          Uint minlength, bool mum, const Scanoptions *options)
{
  Uint before = liveblocks();
  Batchtexts joined{};
  for (const std::string &s : texts)
    std::fill_n(addbatchtext(&joined, Uint(s.size()) + 3), s.size() + 3, Uchar('a'));
  clearbatchtexts(&joined);
  for (const std::string &s : texts)
    std::copy(s.begin(), s.end(), addbatchtext(&joined, Uint(s.size())));
  Batchscan batch;
  startbatchscan(&batch, &t.stree, &joined, minlength, mum, options);
  std::vector<std::vector<Match>> rows(texts.size());
  Uint last = 0;
  Match m;
  while (nextmatchscan(&batch.scan, &m)) {
    Uint k = batchtext(&batch, &m);
    EXPECT_GE(k, last) << "texts out of order";
    last = k;
    rows.at(k).push_back(m);
  }
  endbatchscan(&batch);
  freebatchtexts(&joined);
  EXPECT_EQ(liveblocks(), before) << "the batch left a block behind";
  return rows;
}

// Random batches of up to 40 texts (empty ones, ones of bytes no tree
// text holds, ones copied in part from the text), long enough together
// for several slices: rows, order and text of every row as each text
// searched alone by the brute force.
TEST(Batchscan, RandomAgainstBruteForce)
{
  Randomtext r(808);
  for (Uint round = 0; round < 240; round++) {
    Case c = randomcase(r, round);
    Tree t(c.text);
    std::vector<std::string> texts;
    for (Uint k = 1 + r.below(40); k > 0; k--)
      texts.push_back(r.below(10) == 0 ? std::string() : randomcase(r, round, c.text).query);
    for (bool mum : {false, true}) {
      std::vector<std::vector<Match>> all;
      for (const std::string &s : texts)
        all.push_back(mum ? brutemumcandidates(c.text, s, c.minlength)
                          : brutemaxmatches(c.text, s, c.minlength));
      for (Uint threads : {1u, 3u})
        for (Uint walks : {1u, 8u}) {
          Scanoptions options{threads, 1 + round % 3 * 20, 1 + round % 4, walks, nullptr};
          SCOPED_TRACE(c.text.substr(0, 80) + " / " + std::to_string(c.minlength) +
                       (mum ? " mum" : " max") + " threads " + std::to_string(threads) + " walks " +
                       std::to_string(walks));
          ASSERT_EQ(batchrows(t, texts, c.minlength, mum, &options), all);
        }
    }
  }
}

// No batch and a batch of one empty text have no row.
TEST(Batchscan, EmptyBatches)
{
  Tree t("acgtacgt");
  EXPECT_TRUE(batchrows(t, {}, 1, false, nullptr).empty());
  EXPECT_EQ(batchrows(t, {""}, 1, true, nullptr), std::vector<std::vector<Match>>(1));
}

} // namespace
