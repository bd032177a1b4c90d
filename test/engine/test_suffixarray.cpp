// The suffix and lcp arrays against brute force, and the construction
// from them against the online one: every stored word (the record's
// stored counters, the leaf, root and branch tables), the marks, the
// progress reports, the table limit and the interrupt checks.
#include "brute.h"
#include "progresslog.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Words = std::vector<Uint>;

// Pathological texts, then random ones over every alphabet size from 1
// to 256 (the larger ones starting at byte 0, so that 0 and 255 occur).
std::vector<std::string> sampletexts(Uint maxlength, unsigned seed)
{
  std::vector<std::string> texts = oracle::pathologicaltexts();
  std::mt19937 rng(seed);
  for (Uint sigma = 1; sigma <= 256; sigma++) {
    Uint length = 1 + Uint(rng() % maxlength);
    texts.push_back(oracle::randomtext(rng, length, sigma, sigma <= 26 ? 'a' : 0));
  }
  return texts;
}

// What the stored value holds of a tree: the record words it keeps and
// the used words of the three tables.
Words storedwords(const Suffixtree &st)
{
  Words w{st.textlen, st.leafsinserted, st.branchwordsused, st.newestdepth, st.branchcapacity};
  Words tables = oracle::tablewords(st);
  w.insert(w.end(), tables.begin(), tables.end());
  return w;
}

// The stored words of text's tree built by method with service.
Words built(const std::string &text, Constructmethod method,
            Constructservice service = Constructservice::plain, Words *marks = nullptr)
{
  Suffixtree st{};
  EXPECT_EQ(constructwithstree(
                &st, bytes(text), Uint(text.size()),
                {.childfinding = Childfinding::lists, .method = method, .service = service}),
            0);
  Words w = storedwords(st);
  if (marks != nullptr)
    marks->assign(st.nonmaximal, st.nonmaximal + (st.textlen + 1) / 32 + 1);
  freestree(&st);
  return w;
}

class Suffixarray : public testing::Test {
protected:
  void TearDown() override
  {
    EXPECT_EQ(liveblocks(), 0U) << "blocks left live";
    checkspaceleak();
  }
};

TEST_F(Suffixarray, SuffixAndLcpArraysAgreeWithBruteForce)
{
  for (const std::string &t : sampletexts(300, 1)) {
    SCOPED_TRACE("text of " + std::to_string(t.size()) + " bytes");
    Uint n = Uint(t.size());
    Words sa(n + 1);
    suffixarraystree(bytes(t), n, sa.data());
    ASSERT_EQ(sa, suffixorder(t));
    Lcptable lcp;
    lcptablestree(bytes(t), n, sa.data(), &lcp);
    Uint cursor = 0;
    EXPECT_EQ(lcpatstree(&lcp, 0, &cursor), 0U);
    for (Uint r = 1; r <= n; r++)
      ASSERT_EQ(lcpatstree(&lcp, r, &cursor), oracle::lcp(t, sa[r - 1], sa[r])) << "rank " << r;
    EXPECT_EQ(cursor, lcp.longcount) << "every long value read once";
    freelcptablestree(&lcp);
  }
}

TEST_F(Suffixarray, TreeEqualsTheOnlineOneWordForWord)
{
  std::vector<std::string> texts = sampletexts(2000, 2);
  // Long random DNA with long repeats, so that the tables grow, lcp
  // values exceed a byte and suffix links wait for ancestors.
  std::mt19937 rng(3);
  std::string dna = oracle::randomtext(rng, 150000, 4);
  for (Uint copy = 0; copy < 20; copy++) {
    Uint from = Uint(rng() % 140000), to = Uint(rng() % 140000), length = Uint(rng() % 5000);
    dna.replace(to, std::min<Uint>(length, Uint(dna.size()) - to), dna, from, length);
  }
  texts.push_back(dna);
  texts.push_back(oracle::randomtext(rng, 300000, 4));
  for (const std::string &t : texts) {
    SCOPED_TRACE("text of " + std::to_string(t.size()) + " bytes");
    Words online = built(t, Constructmethod::online);
    ASSERT_EQ(built(t, Constructmethod::suffixarray), online);
  }
}

TEST_F(Suffixarray, MarksEqualTheOnlineOnes)
{
  for (const std::string &t : sampletexts(500, 4)) {
    SCOPED_TRACE("text of " + std::to_string(t.size()) + " bytes");
    Words online, bottomup;
    Words tables = built(t, Constructmethod::online, Constructservice::markmax, &online);
    EXPECT_EQ(built(t, Constructmethod::suffixarray, Constructservice::markmax, &bottomup), tables);
    ASSERT_EQ(bottomup, online);
  }
}

TEST_F(Suffixarray, ProgressReportsAsOnline)
{
  std::mt19937 rng(5);
  std::string t = oracle::randomtext(rng, 100099, 4);
  for (Uint n : {99999U, 100000U, 100001U, 100099U}) {
    Progresslog logs[2];
    std::string dots[2];
    for (Constructmethod method : {Constructmethod::online, Constructmethod::suffixarray}) {
      Uint m = Uint(method);
      Suffixtree st{};
      ASSERT_EQ(constructwithstree(&st, bytes(t), n,
                                   {.method = method,
                                    .service = Constructservice::progress,
                                    .progress = logprogress,
                                    .finalprogress = logfinal,
                                    .progressinfo = &logs[m]}),
                0);
      freestree(&st);
      testing::internal::CaptureStderr();
      ASSERT_EQ(constructwithstree(&st, bytes(t), n,
                                   {.method = method, .service = Constructservice::progress}),
                0);
      dots[m] = testing::internal::GetCapturedStderr();
      freestree(&st);
    }
    EXPECT_EQ(logs[1], logs[0]) << n;
    EXPECT_EQ(dots[1], dots[0]) << n;
  }
}

TEST_F(Suffixarray, BranchTableLimitAsOnline)
{
  std::mt19937 rng(6);
  std::string t = oracle::randomtext(rng, 20000, 4);
  Words unlimited = built(t, Constructmethod::online);
  Uint needed = unlimited[4], initial = (3 * Uint(t.size()) + 3) / 2;
  ASSERT_GT(needed, initial) << "the table must grow for this test";
  const struct {
    Uint limit;
    Sint result;
  } cases[] = {{needed, 0}, {needed - 1, -1}, {initial - 1, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    checkspaceleak(); // resets the peak
    Suffixtree st{};
    ASSERT_EQ(
        constructwithstree(&st, bytes(t), Uint(t.size()),
                           {.method = Constructmethod::suffixarray, .maxbranchwords = c.limit}),
        c.result);
    if (c.limit < initial) {
      EXPECT_EQ(getspacepeak(), 0U) << "refused before any allocation";
    }
    if (c.result == 0) {
      EXPECT_EQ(storedwords(st), unlimited);
      freestree(&st);
    } else {
      EXPECT_EQ(getspaceusage().blocks, 0U);
      EXPECT_NE(std::string(messagespace()).find("branch table of more than"), std::string::npos);
    }
  }
  const Uchar dummy = 'a';
  Suffixtree st{};
  EXPECT_EQ(
      constructwithstree(&st, &dummy, MAXTEXTLEN + 1, {.method = Constructmethod::suffixarray}),
      -1);
  EXPECT_NE(std::string(messagespace()).find("larger than maximal textlen"), std::string::npos);
}

// Checks and the work between them: the construction must check at
// least once per INTERRUPTWORK units of its least work, a pass over the
// text, even where one suffix runs through the whole text.
Uint checks = 0;
void countcheck()
{
  checks++;
}

TEST_F(Suffixarray, ChecksForInterruptsThroughout)
{
  std::mt19937 rng(7);
  std::string dna = oracle::randomtext(rng, 400000, 4);
  const std::string texts[] = {dna, dna + dna, std::string(400000, 'a')};
  Interrupthandler previous = setinterrupthandler(countcheck);
  for (const std::string &t : texts) {
    checks = 0;
    Suffixtree st{};
    ASSERT_EQ(
        constructwithstree(&st, bytes(t), Uint(t.size()), {.method = Constructmethod::suffixarray}),
        0);
    freestree(&st);
    EXPECT_GE(checks, 8 * t.size() / INTERRUPTWORK) << t.size();
  }
  setinterrupthandler(previous);
}

} // namespace
