// Chains of anchors against brute force: the best chain's score is the
// best over all collinear subsets under the same scoring (within the
// window's reach), chains are collinear and disjoint, their spans and
// covered bases are those of their anchors, and the filters only drop.
#include "brute.h"

#include <cmath>
#include <limits>
#include <random>

namespace {

// The scoring restated from the contract.
std::int64_t ystart(const Anchor &a, bool reverse)
{
  return reverse ? -std::int64_t(a.querystart + a.length) : std::int64_t(a.querystart);
}

double gamma(std::int64_t l, double mean)
{
  return l == 0 ? 0.0 : 0.01 * mean * double(l) + 0.5 * std::log2(double(l));
}

double meanlength(const std::vector<Anchor> &a)
{
  double total = 0;
  for (const Anchor &x : a)
    total += x.length;
  return total / double(a.size());
}

// The score of the anchors of members taken as one chain, or NaN when two
// neighbours are not collinear or lie further apart than window in order.
double chainscore(const std::vector<Anchor> &a, const std::vector<Uint> &members, bool reverse,
                  Uint window)
{
  double mean = meanlength(a);
  double score = a[members[0]].length;
  for (std::size_t k = 1; k < members.size(); k++) {
    const Anchor &i = a[members[k - 1]], &j = a[members[k]];
    std::int64_t sx = std::int64_t(j.refstart) - i.refstart,
                 sy = ystart(j, reverse) - ystart(i, reverse);
    std::int64_t ex = std::int64_t(j.refstart) + j.length - (std::int64_t(i.refstart) + i.length),
                 ey = ystart(j, reverse) + j.length - (ystart(i, reverse) + i.length);
    if (sx <= 0 || sy <= 0 || ex <= 0 || ey <= 0 || members[k] - members[k - 1] > window)
      return std::nan("");
    score += double(std::min({ex, ey, std::int64_t(j.length)})) - gamma(std::llabs(ex - ey), mean);
  }
  return score;
}

// The best score over every subset of the anchors (they are few).
double bruteforcebest(const std::vector<Anchor> &a, bool reverse, Uint window)
{
  double best = -std::numeric_limits<double>::infinity();
  for (Uint subset = 1; subset < (Uint(1) << a.size()); subset++) {
    std::vector<Uint> members;
    for (Uint k = 0; k < a.size(); k++)
      if (subset & (Uint(1) << k))
        members.push_back(k);
    double s = chainscore(a, members, reverse, window);
    if (!std::isnan(s))
      best = std::max(best, s);
  }
  return best;
}

// Random anchors in chain order, crowded so that they overlap and tie.
std::vector<Anchor> randomanchors(std::mt19937 &random, Uint count, bool reverse)
{
  std::vector<Anchor> a(count);
  for (Anchor &x : a)
    x = Anchor{Uint(random() % 40), Uint(random() % 40), 1 + Uint(random() % 12)};
  std::sort(a.begin(), a.end(), [reverse](const Anchor &x, const Anchor &y) {
    return anchorbeforestree(&x, &y, reverse);
  });
  return a;
}

constexpr double KEEPALL = -std::numeric_limits<double>::infinity();

std::vector<Uint> membersof(const Chainset &set, Uint c)
{
  const Chain &chain = set.chains[c];
  return std::vector<Uint>(set.members + chain.first, set.members + chain.first + chain.count);
}

// Each chain's spans and covered reference bases, from its anchors.
void expectmeasures(const std::vector<Anchor> &a, const Chainset &set)
{
  for (Uint c = 0; c < set.count; c++) {
    const Chain &chain = set.chains[c];
    std::vector<bool> covered(200, false);
    Uint refstart = ~0u, refend = 0, querystart = ~0u, queryend = 0;
    for (Uint k : membersof(set, c)) {
      refstart = std::min(refstart, a[k].refstart);
      refend = std::max(refend, a[k].refstart + a[k].length);
      querystart = std::min(querystart, a[k].querystart);
      queryend = std::max(queryend, a[k].querystart + a[k].length);
      for (Uint p = a[k].refstart; p < a[k].refstart + a[k].length; p++)
        covered[p] = true;
    }
    EXPECT_EQ(chain.refstart, refstart);
    EXPECT_EQ(chain.refend, refend);
    EXPECT_EQ(chain.querystart, querystart);
    EXPECT_EQ(chain.queryend, queryend);
    EXPECT_EQ(chain.anchoredbases, std::uint64_t(std::count(covered.begin(), covered.end(), true)));
  }
}

class Chaining : public Leakcheck {};

TEST_F(Chaining, BestChainIsTheBestCollinearSubset)
{
  std::mt19937 random(7);
  for (int round = 0; round < 3000; round++) {
    bool reverse = round % 2 == 1;
    Uint count = 1 + Uint(random() % 10);
    Uint window = round % 3 == 0 ? 1 + Uint(random() % count) : count; // exact, or a window
    std::vector<Anchor> a = randomanchors(random, count, reverse);
    Chainoptions options{window, reverse, KEEPALL, 0};
    Chainset set;
    chainanchorsstree(a.data(), count, &options, &set);
    SCOPED_TRACE(testing::Message() << "round " << round << " window " << window);
    ASSERT_GE(set.count, 1u);
    EXPECT_NEAR(set.chains[0].score, bruteforcebest(a, reverse, window), 1e-9);
    EXPECT_NEAR(set.chains[0].score, chainscore(a, membersof(set, 0), reverse, window), 1e-9);
    // Keeping every chain, every anchor lies in exactly one, collinear,
    // scoring no more than its anchors would alone.
    std::vector<int> taken(count, 0);
    for (Uint c = 0; c < set.count; c++) {
      for (Uint k : membersof(set, c))
        taken[k]++;
      double alone = chainscore(a, membersof(set, c), reverse, window);
      EXPECT_FALSE(std::isnan(alone));
      EXPECT_LE(set.chains[c].score, alone + 1e-9);
      if (c > 0) {
        EXPECT_GE(set.chains[c - 1].score, set.chains[c].score);
      }
    }
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 1), std::ptrdiff_t(count));
    expectmeasures(a, set);
    freechainsstree(&set);
  }
}

// The filters drop chains and change nothing else: the anchors a dropped
// chain took stay taken.
TEST_F(Chaining, FiltersOnlyDrop)
{
  std::mt19937 random(11);
  for (int round = 0; round < 500; round++) {
    bool reverse = round % 2 == 1;
    std::vector<Anchor> a = randomanchors(random, 1 + Uint(random() % 30), reverse);
    Chainoptions all{0, reverse, KEEPALL, 0};
    Chainoptions some{0, reverse, double(random() % 30), Uint(random() % 20)};
    Chainset every, kept;
    chainanchorsstree(a.data(), Uint(a.size()), &all, &every);
    chainanchorsstree(a.data(), Uint(a.size()), &some, &kept);
    Uint k = 0;
    for (Uint c = 0; c < every.count; c++) {
      const Chain &chain = every.chains[c];
      Uint span = std::min(chain.refend - chain.refstart, chain.queryend - chain.querystart);
      if (chain.score < some.minscore || span < some.minspan)
        continue;
      ASSERT_LT(k, kept.count);
      EXPECT_EQ(kept.chains[k].score, chain.score);
      EXPECT_EQ(membersof(kept, k), membersof(every, c));
      k++;
    }
    EXPECT_EQ(k, kept.count);
    freechainsstree(&every);
    freechainsstree(&kept);
  }
}

struct Workedcase {
  const char *name;
  bool reverse;
  std::vector<Anchor> anchors;
  std::vector<std::vector<Uint>> chains; // members of each chain, in result order
  std::vector<double> scores;
};

// Small sets whose chains are known by hand.
TEST_F(Chaining, WorkedCases)
{
  const Workedcase cases[] = {
      // Forward collinear, no gap difference: 10 + 10.
      {"forward", false, {{0, 0, 10}, {20, 20, 10}}, {{0, 1}}, {20}},
      // The same on the reverse strand: the forward query descends.
      {"reverse", true, {{0, 100, 10}, {20, 80, 10}}, {{0, 1}}, {20}},
      // Reverse-strand anchors read as forward do not chain.
      {"wrong strand", false, {{0, 100, 10}, {20, 80, 10}}, {{0}, {1}}, {10, 10}},
      // Overlapping anchors gain only their part past the predecessor's
      // end: 10 + 5.
      {"overlap", false, {{0, 0, 10}, {5, 5, 10}}, {{0, 1}}, {15}},
      // A longer anchor after a shorter one gains all its bases past the
      // shorter one's end, not just the start difference: 76 + 189.
      {"longer next", false, {{0, 0, 76}, {91, 91, 189}}, {{0, 1}}, {265}},
      // An anchor inside its predecessor on one side never follows it.
      {"inside", false, {{0, 0, 30}, {5, 40, 10}}, {{0}, {1}}, {30, 10}},
      // A gap difference of 4 (mean length 10): 10 + 10 - 0.4 - 1.
      {"gap", false, {{0, 0, 10}, {20, 24, 10}}, {{0, 1}}, {18.6}},
      // Equal reference starts never chain; equal chains come by anchor.
      {"ties", false, {{0, 0, 10}, {0, 50, 10}}, {{0}, {1}}, {10, 10}},
      // A fork: 0 -> 1 and 0 -> 2. The second chain stops at anchor 0,
      // which the first took, and scores f(2) - f(0): the 5 bases of 2
      // less the cost of a gap difference of 20 (mean length 25 / 3).
      {"fork",
       false,
       {{0, 0, 10}, {20, 20, 10}, {20, 40, 5}},
       {{0, 1}, {2}},
       {20, 5 - (0.01 * 25 / 3 * 20 + 0.5 * std::log2(20.0))}},
  };
  for (const Workedcase &w : cases) {
    SCOPED_TRACE(w.name);
    Chainoptions options{0, w.reverse, KEEPALL, 0};
    Chainset set;
    chainanchorsstree(w.anchors.data(), Uint(w.anchors.size()), &options, &set);
    ASSERT_EQ(set.count, w.chains.size());
    for (Uint c = 0; c < set.count; c++) {
      EXPECT_EQ(membersof(set, c), w.chains[c]);
      EXPECT_NEAR(set.chains[c].score, w.scores[c], 1e-9);
    }
    freechainsstree(&set);
  }
}

TEST_F(Chaining, NoAnchorsNoChainNoBlock)
{
  Chainoptions options{0, false, KEEPALL, 0};
  Chainset set;
  chainanchorsstree(nullptr, 0, &options, &set);
  EXPECT_EQ(set.count, 0u);
  EXPECT_EQ(liveblocks(), 0u);
  freechainsstree(&set);
}

} // namespace
