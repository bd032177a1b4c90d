// Construction: worked word tables, oracle checks, variants and bounds.
#include "brute.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using oracle::bytes;
using Words = std::vector<Uint>;

constexpr Uint NIL = NILBIT;
constexpr Uint L(Uint j)
{
  return LEAFBIT | j;
}

// Builds and frees trees, checking that nothing stays allocated.
class Construct : public Leakcheck {
protected:
  Suffixtree st{};
  void build(const std::string &t)
  {
    ASSERT_EQ(constructstree(&st, bytes(t), Uint(t.size())), 0);
  }
  Words leaves() const
  {
    return Words(st.leafarray, st.leafarray + st.textlen + 1);
  }
  Words branches() const
  {
    return Words(st.brancharray, st.brancharray + st.branchwordsused);
  }
  Words definedroots() const
  {
    Words w;
    for (Uint c = 0; c < 256; c++)
      if (st.rootsuccs[c] != NOREFERENCE)
        w.insert(w.end(), {c, st.rootsuccs[c]});
    return w;
  }
};

// Expected words of one worked example.
struct Worked {
  std::string text;
  Words leafwords, branchwords, roots; // roots: byte, entry pairs
  Uint largecount, smallcount, maxdepth, rootsucccount;
};

TEST_F(Construct, WorkedTreesAsExactWords)
{
  const Worked cases[] = {
      {"", {NIL}, {L(0), 0, 0, 0, 0}, {}, 0, 0, 0, 0},
      {"a", {L(1), NIL}, {L(0), 0, 0, 0, 0}, {'a', L(0)}, 0, 0, 0, 1},
      {"aa", {L(1), NIL, NIL}, {5, 0, 0, 0, 0, L(0), L(2), 1, 1, 0}, {'a', 5}, 1, 0, 1, 1},
      {"aaaa",
       {L(1), NIL, NIL, NIL, NIL},
       {11, 0, 0, 0, 0, SMALLBIT | L(0), L(2), 2, SMALLBIT | 5, L(3), 1, 8, L(4), 1, 3, 0},
       {'a', 11},
       1,
       2,
       3,
       1},
  };
  for (const Worked &w : cases) {
    SCOPED_TRACE("text \"" + w.text + "\"");
    build(w.text);
    EXPECT_EQ(leaves(), w.leafwords);
    EXPECT_EQ(branches(), w.branchwords);
    EXPECT_EQ(definedroots(), w.roots);
    EXPECT_EQ(st.leafsinserted, w.text.size() + 1);
    EXPECT_EQ(st.largecount, w.largecount);
    EXPECT_EQ(st.smallcount, w.smallcount);
    EXPECT_EQ(st.maxdepth, w.maxdepth);
    EXPECT_EQ(st.rootsucccount, w.rootsucccount);
    EXPECT_EQ(st.branchcapacity, 48U);
    EXPECT_EQ(st.nonmaximal, nullptr);
    freestree(&st);
  }
}

TEST_F(Construct, AccessDecodesTheAaaaChain)
{
  build("aaaa");
  Branchinfo info{};
  getbranchinfostree(&st, WANTDEPTH | WANTHEADPOS, &info, st.brancharray + 5);
  EXPECT_EQ(info.depth, 3U);
  EXPECT_EQ(info.headposition, 1U);
  getbranchinfostree(&st, WANTDEPTH | WANTHEADPOS, &info, st.brancharray + 8);
  EXPECT_EQ(info.depth, 2U);
  EXPECT_EQ(info.headposition, 2U);
  info = Branchinfo{};
  info.headposition = 77;
  getbranchinfostree(&st, WANTSUFFIXLINK, &info, st.brancharray + 5);
  EXPECT_EQ(info.suffixlink, st.brancharray + 8);
  EXPECT_EQ(info.depth, 3U);         // implied by the suffix link
  EXPECT_EQ(info.headposition, 77U); // not asked for
  getbranchinfostree(&st, WANTFIRSTSUCC | WANTRIGHTBROTHER, &info, st.brancharray + 11);
  EXPECT_EQ(info.firstsucc.toleaf, 0);
  EXPECT_EQ(info.firstsucc.address, st.brancharray + 8);
  EXPECT_EQ(info.rightbrother.toleaf, 1);
  EXPECT_EQ(info.rightbrother.address, st.leafarray + 4);
  Noderef ref{7, st.leafarray};
  getleafinfostree(&st, &ref, st.leafarray + 4); // last child of the root
  EXPECT_EQ(ref.address, nullptr);
  EXPECT_EQ(ref.toleaf, 7);
  getleafinfostree(&st, &ref, st.leafarray + 0);
  EXPECT_EQ(ref.toleaf, 1);
  EXPECT_EQ(ref.address, st.leafarray + 1);
  Uint fake[LARGEWORDS] = {0, 0, 1, 0, 12345};
  EXPECT_EQ(getlargelinkstree(&st, fake, 1), 0U);
  EXPECT_EQ(getlargelinkstree(&st, fake, 2), 12345U);
  EXPECT_EQ(getmaxtextlenstree(), MAXTEXTLEN);
  freestree(&st);
}

TEST_F(Construct, EveryByteValueIsARootChild)
{
  std::string all;
  for (int c = 0; c < 256; c++)
    all += static_cast<char>(255 - c);
  build(all);
  EXPECT_EQ(st.rootsucccount, 256U);
  std::vector<Uint> kids = oracle::children(st, st.brancharray, 300);
  ASSERT_EQ(kids.size(), 257U);
  for (Uint c = 0; c < 256; c++)
    EXPECT_EQ(kids[c], L(255 - c));
  EXPECT_EQ(kids[256], L(256));
  EXPECT_EQ(oracle::checktree(st), "");
  freestree(&st);
}

TEST_F(Construct, BranchTableSizesAndGrowthSteps)
{
  struct Size {
    std::string text;
    Uint initial, step; // words
    bool grows;
  };
  std::mt19937 rng(7);
  // Texts of period 2 and random binary texts have many branch nodes.
  const Size sizes[] = {{"aaaaabbbb", 48, 48, false},
                        {"ababababab", 16, 48, true},
                        {oracle::randomtext(rng, 100, 2), 151, 48, true},
                        {oracle::randomtext(rng, 106, 2), 160, 16, true}};
  for (const Size &s : sizes) {
    SCOPED_TRACE(s.text.size());
    build(s.text);
    Uint grown = st.branchcapacity - s.initial;
    EXPECT_EQ(grown % s.step, 0U);
    EXPECT_EQ(grown > 0, s.grows);
    if (grown > 0) { // grown only when five words or fewer were free
      EXPECT_LE(st.branchcapacity - s.step, st.branchwordsused + LARGEWORDS);
    }
    EXPECT_EQ(oracle::checktree(st), "");
    freestree(&st);
  }
}

TEST_F(Construct, RefusesTextsLongerThanMaxtextlen)
{
  Suffixtree before;
  std::memset(&before, 0x5a, sizeof before);
  std::memcpy(&st, &before, sizeof st);
  const Uchar dummy = 'a';
  EXPECT_EQ(constructstree(&st, &dummy, MAXTEXTLEN + 1), -1);
  EXPECT_STREQ(messagespace(),
               "suffix tree construction failed: textlen=536870909 larger than maximal "
               "textlen=536870908");
  EXPECT_EQ(getspaceusage().blocks, 0U);
  EXPECT_EQ(getspacepeak(), 0U);
  st.nonmaximal = before.nonmaximal;
  EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);
}

// Builds t with all four functions and checks them against each other,
// the oracle, the mark definition and brute-force heads.
class Variants : public Construct {
protected:
  struct Heads {
    std::vector<Uint> leaves; // leaf numbers passed
    std::vector<Headstring> heads;
  };
  static Sint recordhead(Suffixtree *stree, Uint leaf, void *info)
  {
    Heads *h = static_cast<Heads *>(info);
    Headstring hs;
    getheadstringstree(stree, &hs);
    h->leaves.push_back(leaf);
    h->heads.push_back(hs);
    return 0;
  }

  // Expected nonmaximal: the head positions of large nodes' link targets.
  static Words expectedmarks(const Suffixtree &t)
  {
    Words marks((t.textlen + 1) / 32 + 1, 0);
    for (Uint u = LARGEWORDS; u < t.branchwordsused;) {
      const Uint *bt = t.brancharray + u;
      if (issmallnode(bt)) {
        u += SMALLWORDS;
        continue;
      }
      Uint target = getlargelinkstree(&t, bt, bt[DEPTHWORD]);
      Uint p = oracle::nodeinfo(t, target).headposition;
      marks[p / 32] |= 0x80000000U >> (p % 32);
      u += LARGEWORDS;
    }
    return marks;
  }

  void checkall(const std::string &t)
  {
    build(t);
    ASSERT_EQ(oracle::checktree(st), "");
    Words plain = oracle::tablewords(st);
    Uint capacity = st.branchcapacity;
    freestree(&st);

    ASSERT_EQ(constructprogressstree(&st, bytes(t), Uint(t.size()), MAXBRANCHWORDS, nullptr,
                                     nullptr, nullptr),
              0);
    EXPECT_EQ(oracle::tablewords(st), plain);
    EXPECT_EQ(st.nonmaximal, nullptr);
    freestree(&st);

    ASSERT_EQ(constructmarkmaxstree(&st, bytes(t), Uint(t.size())), 0);
    EXPECT_EQ(oracle::tablewords(st), plain);
    EXPECT_EQ(Words(st.nonmaximal, st.nonmaximal + (t.size() + 1) / 32 + 1), expectedmarks(st));
    freestree(&st);

    Heads h;
    ASSERT_EQ(constructheadstree(&st, bytes(t), Uint(t.size()), recordhead, &h), 0);
    EXPECT_EQ(oracle::tablewords(st), plain);
    EXPECT_EQ(st.branchcapacity, capacity);
    freestree(&st);
    std::vector<Uint> lpf = oracle::longestpreviousfactors(t);
    ASSERT_EQ(h.leaves.size(), t.size());
    for (Uint i = 1; i <= t.size(); i++) {
      ASSERT_EQ(h.leaves[i - 1], i);
      const Headstring &hs = h.heads[i - 1];
      ASSERT_EQ(hs.length, lpf[i]) << "head of leaf " << i;
      if (hs.length > 0) {
        ASSERT_LT(hs.start, i);
        ASSERT_EQ(t.compare(hs.start, hs.length, t, i, hs.length), 0) << "head of leaf " << i;
      }
    }
  }
};

TEST_F(Variants, PathologicalTexts)
{
  for (const std::string &t : oracle::pathologicaltexts()) {
    SCOPED_TRACE("length " + std::to_string(t.size()) + " starting " + t.substr(0, 12));
    checkall(t);
  }
}

TEST_F(Variants, RandomTextsAgainstTheOracle)
{
  std::mt19937 rng(20261222);
  const Uint alphabets[] = {1, 2, 4, 15, 256};
  for (Uint sigma : alphabets) {
    for (int round = 0; round < 60; round++) {
      size_t n = round < 40 ? rng() % 40 : rng() % 3000;
      std::string t = oracle::randomtext(rng, n, sigma, sigma == 256 ? 0 : 'a');
      if (round % 5 == 4 && n > 0) // periodic: repeat a random prefix
        for (size_t i = 0, p = 1 + rng() % 7; i < n; i++)
          t[i] = t[i % p];
      SCOPED_TRACE("sigma " + std::to_string(sigma) + " length " + std::to_string(n) + " round " +
                   std::to_string(round));
      checkall(t);
      if (HasFatalFailure())
        return;
    }
  }
}

TEST_F(Construct, MarksAndHeadsOfTheWorkedTexts)
{
  for (const std::string t : {"aa", "aaaa"}) {
    ASSERT_EQ(constructmarkmaxstree(&st, bytes(t), Uint(t.size())), 0);
    EXPECT_EQ(st.nonmaximal[0], 0x80000000U) << t;
    freestree(&st);
  }
  std::vector<Headstring> heads;
  auto record = [](Suffixtree *stree, Uint, void *info) -> Sint {
    Headstring hs;
    getheadstringstree(stree, &hs);
    static_cast<std::vector<Headstring> *>(info)->push_back(hs);
    return 0;
  };
  ASSERT_EQ(constructheadstree(&st, bytes("aaaa"), 4, record, &heads), 0);
  freestree(&st);
  ASSERT_EQ(heads.size(), 4U);
  const Uint lengths[] = {3, 2, 1, 0};
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(heads[i].length, lengths[i]);
}

// Progress callbacks record their counters.
struct Progresslog {
  std::vector<Uint> counters;
  int finals = 0;
};

Sint logprogress(Uint counter, void *info)
{
  static_cast<Progresslog *>(info)->counters.push_back(counter);
  return 0;
}

Sint logfinal(void *info)
{
  static_cast<Progresslog *>(info)->finals++;
  return 0;
}

TEST_F(Construct, ProgressDotsOnStandardError)
{
  std::mt19937 rng(3);
  std::string t = oracle::randomtext(rng, 100000, 4);
  testing::internal::CaptureStderr();
  ASSERT_EQ(constructprogressstree(&st, bytes(t), 99999, MAXBRANCHWORDS, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  freestree(&st);
  testing::internal::CaptureStderr();
  ASSERT_EQ(
      constructprogressstree(&st, bytes(t), 100000, MAXBRANCHWORDS, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "# process 1000 characters per dot\n#" + std::string(99, '.') + "\n");
  freestree(&st);
}

TEST_F(Construct, ProgressCallbacksAtEveryHundredth)
{
  std::mt19937 rng(4);
  const Uint s = 1000;
  std::string t = oracle::randomtext(rng, 100 * s + 99, 4);
  for (Uint r : {0U, 1U, 99U}) {
    Progresslog log;
    testing::internal::CaptureStderr();
    ASSERT_EQ(constructprogressstree(&st, bytes(t), 100 * s + r, MAXBRANCHWORDS, logprogress,
                                     logfinal, &log),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    freestree(&st);
    Words expected;
    for (Uint k = 1; k <= (r == 0 ? 99U : 100U); k++)
      expected.push_back(k * s);
    EXPECT_EQ(log.counters, expected) << "r = " << r;
    EXPECT_EQ(log.finals, 1);
  }
}

TEST_F(Construct, ProgressLineComesBeforeTheLengthCheck)
{
  const Uchar dummy = 'a';
  testing::internal::CaptureStderr();
  EXPECT_EQ(constructprogressstree(&st, &dummy, MAXTEXTLEN + 1, MAXBRANCHWORDS, nullptr, nullptr,
                                   nullptr),
            -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "# process 5368709 characters per dot\n");
}

TEST_F(Construct, MarkVectorStaysAllocatedOnRefusal)
{
  const Uchar dummy = 'a';
  EXPECT_EQ(constructmarkmaxstree(&st, &dummy, MAXTEXTLEN + 1), -1);
  ASSERT_NE(st.nonmaximal, nullptr);
  EXPECT_EQ(getspaceusage().bytes, 4U * ((MAXTEXTLEN + 2) / 32 + 1));
  FREESPACE(st.nonmaximal);
}

// Texts ending right before an inaccessible page: any read at or after
// the text end faults.
TEST_F(Construct, ReadsNothingAtOrAfterTheTextEnd)
{
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t area = 4 * page;
  void *map =
      mmap(nullptr, area + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  Uchar *base = static_cast<Uchar *>(map);
  ASSERT_EQ(mprotect(base + area, page, PROT_NONE), 0);
  std::mt19937 rng(11);
  std::vector<std::string> texts = oracle::pathologicaltexts();
  for (Uint sigma : {1U, 2U, 4U})
    for (size_t n : {1UL, 2UL, 3UL, 17UL, 1000UL, area})
      texts.push_back(oracle::randomtext(rng, n, sigma));
  for (const std::string &t : texts) {
    if (t.size() > area)
      continue;
    Uchar *start = base + area - t.size();
    std::memcpy(start, t.data(), t.size());
    ASSERT_EQ(constructstree(&st, start, Uint(t.size())), 0);
    EXPECT_EQ(oracle::checktree(st), "");
    freestree(&st);
  }
  munmap(map, area + page);
}

} // namespace

// A limit on the branch table refuses a tree as soon as it is known not
// to fit, releasing what was taken, and changes nothing in a tree that fits.
TEST_F(Construct, BranchTableLimit)
{
  std::mt19937 rng(5);
  std::string t = oracle::randomtext(rng, 20000, 4);
  build(t);
  Uint needed = st.branchcapacity;
  std::vector<Uint> unlimited = oracle::tablewords(st);
  freestree(&st);
  Uint initial = (3 * Uint(t.size()) + 3) / 2;
  ASSERT_GT(needed, initial) << "the table must grow for this test";
  const struct {
    Uint limit;
    Sint result;
  } cases[] = {{needed, 0}, {needed - 1, -1}, {initial - 1, -1}};
  for (const auto &c : cases) {
    checkspaceleak(); // resets the peak
    ASSERT_EQ(
        constructprogressstree(&st, bytes(t), Uint(t.size()), c.limit, nullptr, nullptr, nullptr),
        c.result)
        << c.limit;
    EXPECT_EQ(getspaceusage().blocks, c.result == 0 ? 3U : 0U) << c.limit;
    if (c.limit < initial) {
      EXPECT_EQ(getspacepeak(), 0U) << "refused before any allocation";
    }
    if (c.result == 0) {
      EXPECT_EQ(oracle::tablewords(st), unlimited);
    } else {
      EXPECT_NE(std::string(messagespace()).find("branch table of more than"), std::string::npos);
    }
    freestree(&st);
  }
}
