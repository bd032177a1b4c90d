// The side-indexed construction, and the one that chooses between it and
// the list walk, against the list-walking one: every table word, every
// counter and the final working state, for the plain, progress and
// marking variants.
#include "oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using oracle::bytes;
using Words = std::vector<std::int64_t>;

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
Words recordwords(const Suffixtree &st)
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

// Everything a construction leaves: tables, marks, record.
struct Built {
  std::vector<Uint> tables; // leaf, root and used branch words
  std::vector<Uint> marks;  // nonmaximal, empty without
  Words record;
};

Sint logprogress(Uint counter, void *info)
{
  static_cast<std::vector<Uint> *>(info)->push_back(counter);
  return 0;
}

Sint logfinal(void *info)
{
  static_cast<std::vector<Uint> *>(info)->push_back(0);
  return 0;
}

enum class Variant { plain, progress, markmax };
enum class Search { chosen, index, lists }; // the production choice, or forced

// The three construction functions of a search.
struct Constructions {
  Sint (*plain)(Suffixtree *, const Uchar *, Uint);
  Sint (*progress)(Suffixtree *, const Uchar *, Uint, Uint, Progressfunction, Finalprogressfunction,
                   void *);
  Sint (*markmax)(Suffixtree *, const Uchar *, Uint);
};

const Constructions constructions[] = {
    {constructstree, constructprogressstree, constructmarkmaxstree},
    {constructindexstree, constructprogressindexstree, constructmarkmaxindexstree},
    {constructlistsstree, constructprogresslistsstree, constructmarkmaxlistsstree}};

// Builds t with the construction of variant and search; progress
// reports are appended to log.
Built build(const std::string &t, Variant variant, Search search, std::vector<Uint> *log)
{
  Suffixtree st{}; // words left unset compare as zero
  Uint n = Uint(t.size());
  const Constructions &c = constructions[int(search)];
  Sint status = 0;
  switch (variant) {
  case Variant::plain:
    status = c.plain(&st, bytes(t), n);
    break;
  case Variant::progress:
    status = c.progress(&st, bytes(t), n, MAXBRANCHWORDS, logprogress, logfinal, log);
    break;
  case Variant::markmax:
    status = c.markmax(&st, bytes(t), n);
    break;
  }
  EXPECT_EQ(status, 0);
  Built b{oracle::tablewords(st), {}, recordwords(st)};
  if (st.nonmaximal != nullptr)
    b.marks.assign(st.nonmaximal, st.nonmaximal + (n + 1) / 32 + 1);
  freestree(&st);
  return b;
}

class Constructfast : public ::testing::Test {
protected:
  void TearDown() override
  {
    EXPECT_EQ(getspaceusage().blocks, 0U);
    wrapspace();
    checkspaceleak();
  }

  // The side-indexed and the chosen construction of the given variants
  // agree with the list-walking one on t word for word.
  void expectsame(const std::string &t, std::initializer_list<Variant> variants = {
                                            Variant::plain, Variant::progress, Variant::markmax})
  {
    for (Variant v : variants) {
      std::vector<Uint> listlog;
      Built list = build(t, v, Search::lists, &listlog);
      for (Search search : {Search::index, Search::chosen}) {
        SCOPED_TRACE("variant " + std::to_string(int(v)) + " search " +
                     std::to_string(int(search)));
        std::vector<Uint> fastlog;
        Built fast = build(t, v, search, &fastlog);
        ASSERT_EQ(fast.tables.size(), list.tables.size());
        ASSERT_TRUE(fast.tables == list.tables)
            << "first difference at word " << firstdifference(fast.tables, list.tables);
        EXPECT_EQ(fast.marks, list.marks);
        EXPECT_EQ(fast.record, list.record);
        EXPECT_EQ(fastlog, listlog);
      }
    }
  }

  static std::size_t firstdifference(const std::vector<Uint> &a, const std::vector<Uint> &b)
  {
    std::size_t i = 0;
    while (i < a.size() && a[i] == b[i])
      i++;
    return i;
  }
};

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

TEST_F(Constructfast, PathologicalTexts)
{
  std::mt19937 rng(14);
  std::vector<std::string> texts = oracle::pathologicaltexts();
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
    expectsame(t);
    if (HasFatalFailure())
      return;
  }
}

TEST_F(Constructfast, RandomTextsOverEachAlphabet)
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
      expectsame(t);
      if (HasFatalFailure())
        return;
    }
  }
}

TEST_F(Constructfast, SameRefusalOfLongTexts)
{
  const Uchar dummy = 'a';
  for (const Constructions &c : constructions) {
    Suffixtree st{};
    EXPECT_EQ(c.plain(&st, &dummy, MAXTEXTLEN + 1), -1);
    EXPECT_STREQ(messagespace(),
                 "suffix tree construction failed: textlen=536870909 larger than maximal "
                 "textlen=536870908");
  }
}

// The side index is chosen for long texts of three or more bytes only,
// wherever the third byte first occurs.
TEST(Childindexpays, LongTextsOfThreeOrMoreBytes)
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

// The benchmark genomes, from bench/data.sh's directory; skipped when
// they have not been made.
TEST_F(Constructfast, BenchmarkGenomes)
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
    expectsame(t, {Variant::plain});
    if (HasFatalFailure())
      return;
  }
  if (found == 0)
    GTEST_SKIP() << "no genomes in " << base << " (bench/data.sh makes them)";
}

} // namespace
