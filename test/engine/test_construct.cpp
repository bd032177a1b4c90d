// Construction over its options: worked word tables and the oracle;
// every child finding and service against the list-walking plain build
// (every table word, the record's counters and working state) and
// against each other (marks, progress reports, heads); the services'
// own results, bounds and refusals.
#include "brute.h"
#include "progresslog.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using oracle::bytes;
using Words = std::vector<Uint>;

constexpr Uint NIL = NILBIT;
constexpr Uint L(Uint j)
{
  return LEAFBIT | j;
}

const Childfinding findings[] = {Childfinding::lists, Childfinding::index, Childfinding::chosen};
const Constructservice services[] = {Constructservice::plain, Constructservice::progress,
                                     Constructservice::markmax, Constructservice::heads};

// Offset of p from base, or -1 for null.
std::int64_t offset(const void *p, const void *base, std::size_t cell)
{
  if (p == nullptr)
    return -1;
  return (static_cast<const char *>(p) - static_cast<const char *>(base)) /
         static_cast<std::ptrdiff_t>(cell);
}

// The record's counters and working state, pointers as offsets into
// their tables (lastbrotherslot lies in the leaf or the branch table).
std::vector<std::int64_t> recordwords(const Suffixtree &st)
{
  const Uint *leafend = st.leafarray + st.textlen + 2;
  bool inleaves = st.lastbrotherslot >= st.leafarray && st.lastbrotherslot < leafend;
  return {st.textlen,
          st.leafsinserted,
          st.headdepth,
          st.splitchild,
          st.splitleft,
          st.chainlength,
          st.branchwordsused,
          st.newestdepth,
          st.rootsucccount,
          st.maxdepth,
          st.largecount,
          st.smallcount,
          st.branchcapacity,
          st.newleaflast,
          inleaves,
          offset(st.lastbrotherslot, inleaves ? st.leafarray : st.brancharray, sizeof(Uint)),
          offset(st.nextleafslot, st.leafarray, sizeof(Uint)),
          offset(st.openchain, st.brancharray, sizeof(Uint)),
          offset(st.nextbranchslot, st.brancharray, sizeof(Uint)),
          offset(st.headbranch, st.brancharray, sizeof(Uint)),
          offset(st.branchlimit, st.brancharray, sizeof(Uint)),
          offset(st.textend, st.text, 1),
          offset(st.edgefirst, st.text, 1),
          offset(st.edgelast, st.text, 1),
          offset(st.tailstart, st.text, 1)};
}

// The head callback records the leaves and heads it is given.
struct Headlog {
  std::vector<Uint> leaves;                 // leaf numbers passed
  std::vector<std::pair<Uint, Uint>> heads; // start and length of each head
  bool operator==(const Headlog &) const = default;
};

Sint recordhead(Suffixtree *stree, Uint leaf, void *info)
{
  Headlog *log = static_cast<Headlog *>(info);
  Headstring hs;
  getheadstringstree(stree, &hs);
  log->leaves.push_back(leaf);
  log->heads.emplace_back(hs.start, hs.length);
  return 0;
}

// Expected nonmaximal: the head positions of large nodes' link targets.
Words expectedmarks(const Suffixtree &t)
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

// Everything a construction leaves: tables, marks, record, and what its
// callbacks were given.
struct Built {
  Words tables;                     // leaf, root and used branch words
  Words marks;                      // nonmaximal, empty without
  std::vector<std::int64_t> record; // counters and working state
  Progresslog progress;             // progress reports
  Headlog heads;                    // heads
};

// Builds t with the given child finding and service, every callback
// given (those of other services must be ignored); the marks must be
// those of their definition.
Built buildwith(const std::string &t, Childfinding childfinding, Constructservice service)
{
  Suffixtree st{}; // words left unset compare as zero
  Uint n = Uint(t.size());
  Built b;
  EXPECT_EQ(constructwithstree(&st, bytes(t), n,
                               {.childfinding = childfinding,
                                .service = service,
                                .progress = logprogress,
                                .finalprogress = logfinal,
                                .progressinfo = &b.progress,
                                .processhead = recordhead,
                                .processinfo = &b.heads}),
            0);
  b.tables = oracle::tablewords(st);
  b.record = recordwords(st);
  EXPECT_EQ(st.nonmaximal != nullptr, service == Constructservice::markmax);
  if (st.nonmaximal != nullptr) {
    b.marks.assign(st.nonmaximal, st.nonmaximal + (n + 1) / 32 + 1);
    EXPECT_EQ(b.marks, expectedmarks(st));
  }
  freestree(&st);
  return b;
}

std::size_t firstdifference(const Words &a, const Words &b)
{
  std::size_t i = 0;
  while (i < a.size() && a[i] == b[i])
    i++;
  return i;
}

// Heads against brute force: leaf i's head is the longest prefix of
// suffix i that starts earlier too.
void checkheads(const std::string &t, const Headlog &log)
{
  std::vector<Uint> lpf = oracle::longestpreviousfactors(t);
  ASSERT_EQ(log.leaves.size(), t.size());
  for (Uint i = 1; i <= t.size(); i++) {
    ASSERT_EQ(log.leaves[i - 1], i);
    auto [start, length] = log.heads[i - 1];
    ASSERT_EQ(length, lpf[i]) << "head of leaf " << i;
    if (length > 0) {
      ASSERT_LT(start, i);
      ASSERT_EQ(t.compare(start, length, t, i, length), 0) << "head of leaf " << i;
    }
  }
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

  // Builds t with every child finding and each of the services: each
  // build writes the words and leaves the record of the list-walking
  // plain build, and one service gives the same marks, reports and heads
  // whatever the child finding. withoracle: the tree is checked against
  // the oracle and the heads against brute force (quadratic in t).
  void checkoptions(const std::string &t, bool withoracle,
                    std::initializer_list<Constructservice> checked = {
                        Constructservice::plain, Constructservice::progress,
                        Constructservice::markmax, Constructservice::heads})
  {
    if (withoracle) {
      build(t);
      ASSERT_EQ(oracle::checktree(st), "");
      freestree(&st);
    }
    Built reference = buildwith(t, Childfinding::lists, Constructservice::plain);
    for (Constructservice service : checked) {
      Built first;
      for (Childfinding childfinding : findings) {
        SCOPED_TRACE("service " + std::to_string(int(service)) + " child finding " +
                     std::to_string(int(childfinding)));
        bool isreference =
            service == Constructservice::plain && childfinding == Childfinding::lists;
        Built b = isreference ? reference : buildwith(t, childfinding, service);
        ASSERT_EQ(b.tables.size(), reference.tables.size());
        ASSERT_TRUE(b.tables == reference.tables)
            << "first difference at word " << firstdifference(b.tables, reference.tables);
        EXPECT_EQ(b.record, reference.record);
        if (childfinding == Childfinding::lists) {
          first = std::move(b);
          continue;
        }
        EXPECT_EQ(b.marks, first.marks);
        EXPECT_EQ(b.progress, first.progress);
        EXPECT_EQ(b.heads, first.heads);
      }
      if (withoracle && service == Constructservice::heads)
        checkheads(t, first.heads);
    }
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

// Every child finding refuses a text longer than MAXTEXTLEN before
// taking anything, leaving the record as it was but for nonmaximal.
TEST_F(Construct, RefusesTextsLongerThanMaxtextlen)
{
  const Uchar dummy = 'a';
  for (Childfinding childfinding : findings) {
    SCOPED_TRACE("child finding " + std::to_string(int(childfinding)));
    Suffixtree before;
    std::memset(&before, 0x5a, sizeof before);
    std::memcpy(&st, &before, sizeof st);
    checkspaceleak(); // resets the peak
    EXPECT_EQ(constructwithstree(&st, &dummy, MAXTEXTLEN + 1, {.childfinding = childfinding}), -1);
    EXPECT_STREQ(messagespace(),
                 "suffix tree construction failed: textlen=536870909 larger than maximal "
                 "textlen=536870908");
    EXPECT_EQ(getspaceusage().blocks, 0U);
    EXPECT_EQ(getspacepeak(), 0U);
    st.nonmaximal = before.nonmaximal;
    EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);
  }
  st = Suffixtree{};
}

// Fibonacci word of at least n bytes.
std::string fibonacci(std::size_t n)
{
  std::string f0 = "a", f1 = "ab";
  while (f1.size() < n) {
    std::string f2 = f1 + f0;
    f0 = std::move(f1);
    f1 = std::move(f2);
  }
  return f1;
}

TEST_F(Construct, PathologicalTexts)
{
  for (const std::string &t : oracle::pathologicaltexts()) {
    SCOPED_TRACE("length " + std::to_string(t.size()) + " starting " + t.substr(0, 12));
    checkoptions(t, true);
    if (HasFatalFailure())
      return;
  }
  std::mt19937 rng(14);
  std::vector<std::string> texts;
  texts.push_back(std::string(150000, 'a')); // progress reports, one long chain
  texts.push_back(std::string(150000, 'n'));
  std::string period2;
  for (int i = 0; i < 60000; i++)
    period2 += "ac";
  texts.push_back(period2);
  texts.push_back(fibonacci(120000));
  // DNA with long runs of n, and n between runs of other bytes.
  std::string runs = oracle::randomtext(rng, 20000, 4);
  for (int k = 1; k <= 6; k++)
    runs += std::string(std::size_t(k) * 3000, 'n') + oracle::randomtext(rng, 5000, 4);
  texts.push_back(runs);
  std::string contigs;
  for (int k = 0; k < 50; k++)
    contigs += oracle::randomtext(rng, 1 + rng() % 3000, 4) + "n";
  texts.push_back(contigs);
  for (const std::string &t : texts) {
    SCOPED_TRACE("length " + std::to_string(t.size()) + " starting " + t.substr(0, 12));
    checkoptions(t, false);
    if (HasFatalFailure())
      return;
  }
}

TEST_F(Construct, RandomTextsAgainstTheOracle)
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
      checkoptions(t, true);
      if (HasFatalFailure())
        return;
    }
  }
}

TEST_F(Construct, RandomTextsOverEachAlphabet)
{
  std::mt19937 rng(20261222);
  // Up to four bytes every child has a slot; five and more make nodes
  // whose children fall back to the list walk.
  const Uint alphabets[] = {1, 2, 3, 4, 5, 8, 20, 256};
  for (Uint sigma : alphabets) {
    for (int round = 0; round < 40; round++) {
      std::size_t n = round < 25 ? rng() % 50 : round < 38 ? rng() % 5000 : 30000;
      std::string t = oracle::randomtext(rng, n, sigma, sigma == 256 ? 0 : 'a');
      if (round % 4 == 3 && n > 0) // periodic: repeat a random prefix
        for (std::size_t i = 0, p = 1 + rng() % 9; i < n; i++)
          t[i] = t[i % p];
      if (round % 5 == 2) // rare other bytes in the text
        for (std::size_t i = 0; i < n; i += 1 + rng() % 500)
          t[i] = static_cast<char>(rng() % 256);
      SCOPED_TRACE("sigma " + std::to_string(sigma) + " length " + std::to_string(n) + " round " +
                   std::to_string(round));
      checkoptions(t, false);
      if (HasFatalFailure())
        return;
    }
  }
}

// The benchmark genomes, from scripts/data.sh's directory; skipped when
// they have not been made.
TEST_F(Construct, BenchmarkGenomes)
{
  const char *dir = std::getenv("SEQMORA_DATA");
  std::string base = dir != nullptr ? dir : "/tmp/seqmora-data";
  int found = 0;
  for (const char *name : {"lambda.seq", "kleb1.seq", "kleb2.seq"}) {
    std::ifstream in(base + "/" + name, std::ios::binary);
    if (!in)
      continue;
    std::string t{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(name);
    found++;
    checkoptions(t, false, {Constructservice::plain});
    if (HasFatalFailure())
      return;
  }
  if (found == 0)
    GTEST_SKIP() << "no genomes in " << base << " (scripts/data.sh makes them)";
}

// The side index is chosen for long texts of three or more bytes only,
// wherever the third byte first occurs.
TEST_F(Construct, ChildIndexPaysForLongTextsOfThreeOrMoreBytes)
{
  const std::size_t n = 200000;
  struct Case {
    std::string text;
    bool pays;
  };
  std::string two(n, 'a'), third = two, late = two, short3 = two.substr(0, n - 1);
  for (std::size_t i = 1; i < n; i += 2)
    two[i] = 'c';
  third = two;
  third[1] = 'g';
  late = two;
  late[n - 1] = 'g';
  short3[5] = 'c';
  short3[9] = 'g';
  const Case cases[] = {{std::string(n, 'a'), false},
                        {two, false},
                        {third, true},
                        {late, true},
                        {short3, false},
                        {"acgt", false}};
  for (const Case &c : cases)
    EXPECT_EQ(childindexpaysstree(bytes(c.text), Uint(c.text.size())), c.pays)
        << "length " << c.text.size() << " starting " << c.text.substr(0, 12);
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
// the text end faults, with either child finding.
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
    for (Childfinding childfinding : {Childfinding::lists, Childfinding::index}) {
      ASSERT_EQ(constructwithstree(&st, start, Uint(t.size()), {.childfinding = childfinding}), 0);
      EXPECT_EQ(oracle::checktree(st), "");
      freestree(&st);
    }
  }
  munmap(map, area + page);
}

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
  for (Childfinding childfinding : {Childfinding::lists, Childfinding::index}) {
    for (const auto &c : cases) {
      SCOPED_TRACE("child finding " + std::to_string(int(childfinding)) + " limit " +
                   std::to_string(c.limit));
      checkspaceleak(); // resets the peak
      ASSERT_EQ(constructwithstree(&st, bytes(t), Uint(t.size()),
                                   {.childfinding = childfinding, .maxbranchwords = c.limit}),
                c.result);
      EXPECT_EQ(getspaceusage().blocks, c.result == 0 ? 3U : 0U);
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
  // The SQL module's construction applies the same limit.
  ASSERT_EQ(
      constructprogressstree(&st, bytes(t), Uint(t.size()), needed - 1, nullptr, nullptr, nullptr),
      -1);
}

} // namespace
