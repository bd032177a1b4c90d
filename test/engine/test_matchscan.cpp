// The resumable match scan against the brute force: every row in order,
// and a scan ended after any row leaves nothing behind.
#include "brute.h"

namespace {

// Up to limit rows of a scan, ended then; the scan must leave no block.
std::vector<Match> scanrows(const Tree &t, const std::string &query, Uint minlength, bool mum,
                            size_t limit = SIZE_MAX)
{
  Uint before = liveblocks();
  Matchscan scan;
  startmatchscan(&scan, &t.stree, bytes(query), Uint(query.size()), minlength, mum, nullptr);
  std::vector<Match> rows;
  Match m;
  while (rows.size() < limit && nextmatchscan(&scan, &m))
    rows.push_back(m);
  if (rows.size() < limit) {
    EXPECT_FALSE(nextmatchscan(&scan, &m)) << "a finished scan stays finished";
  }
  endmatchscan(&scan);
  EXPECT_EQ(liveblocks(), before) << "the scan left a block behind";
  return rows;
}

std::vector<Match> brute(const Case &c, bool mum)
{
  if (mum)
    return brutemumcandidates(c.text, c.query, c.minlength);
  return c.minlength == 0 ? std::vector<Match>{} : brutemaxmatches(c.text, c.query, c.minlength);
}

// Random and pathological texts, minimal lengths 0, 1, small and as long
// as the query, in both modes; every prefix of the rows as a stopped scan.
TEST(Matchscan, RandomAgainstBruteForceStoppedAtEveryRow)
{
  Randomtext r(505);
  std::vector<std::string> texts = oracle::pathologicaltexts();
  Uint stopped = 0;
  for (Uint round = 0; round < 1200 + texts.size(); round++) {
    Case c = round < 1200 ? randomcase(r, round) : randomcase(r, round, texts[round - 1200]);
    const Uint minlengths[] = {0, 1, c.minlength, Uint(c.query.size())};
    c.minlength = minlengths[round % 4];
    Tree t(c.text);
    for (bool mum : {false, true}) {
      SCOPED_TRACE(c.text.substr(0, 80) + " / " + c.query.substr(0, 80) + " / " +
                   std::to_string(c.minlength) + (mum ? " mum" : " max"));
      std::vector<Match> all = brute(c, mum);
      ASSERT_EQ(scanrows(t, c.query, c.minlength, mum), all);
      size_t step = all.size() <= 60 ? 1 : all.size() / 30;
      for (size_t k = 0; k < all.size(); k += step, stopped++)
        ASSERT_EQ(scanrows(t, c.query, c.minlength, mum, k),
                  std::vector<Match>(all.begin(), all.begin() + k));
    }
  }
  EXPECT_GT(stopped, 10000u);
}

// Queries of one base and queries shorter than the minimal length.
TEST(Matchscan, ShortQueries)
{
  Tree t("acgtacgt");
  EXPECT_EQ(scanrows(t, "g", 1, false), (std::vector<Match>{{1, 2, 0}, {1, 6, 0}}));
  EXPECT_TRUE(scanrows(t, "g", 1, true).empty()); // twice in the text
  EXPECT_TRUE(scanrows(t, "acg", 4, false).empty());
  EXPECT_TRUE(scanrows(t, "acg", 4, true).empty());
  EXPECT_TRUE(scanrows(t, "", 0, true).empty());
  Tree u("gattaca");
  EXPECT_EQ(scanrows(u, "g", 0, true), (std::vector<Match>{{1, 0, 0}}));
}

// A scan counts its work, so a long search calls the interrupt check
// even when the window never matches and no row comes out.
TEST(Matchscan, CountsItsWork)
{
  static Uint calls;
  calls = 0;
  Tree t("acgt");
  std::string query(3 * INTERRUPTWORK, 'z');
  Interrupthandler previous = setinterrupthandler([] { calls++; });
  EXPECT_TRUE(scanrows(t, query, 1, false).empty());
  EXPECT_TRUE(scanrows(t, query, 1, true).empty());
  setinterrupthandler(previous);
  EXPECT_GE(calls, 4u);
}

} // namespace
