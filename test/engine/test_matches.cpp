// Maximal exact matches and MUM candidates against the brute force.
#include "brute.h"

namespace {

using Search = Sint (*)(const Suffixtree *, Uint, Matchcallback, void *, const Uchar *, Uint, Uint);

// Collects the matches; fails (ends the search) on call number stopat.
struct Collector {
  std::vector<Match> found;
  Uint stopat = 0; // 0: never
};

constexpr Uint TAG = 77;

Sint collect(void *info, Uint length, Uint textposition, Uint querytag, Uint queryposition)
{
  Collector *c = static_cast<Collector *>(info);
  EXPECT_EQ(querytag, TAG);
  c->found.push_back(Match{length, textposition, queryposition});
  return c->found.size() == c->stopat;
}

struct Outcome {
  Sint result;
  std::vector<Match> found;
};

Outcome run(Search search, const Tree &t, const std::string &query, Uint minlength, Uint stopat = 0)
{
  Collector c;
  c.stopat = stopat;
  Uint before = liveblocks();
  Sint result = search(&t.stree, minlength, collect, &c, bytes(query), Uint(query.size()), TAG);
  EXPECT_EQ(liveblocks(), before) << "the search left a block behind";
  return Outcome{result, c.found};
}

TEST(Maxmatches, Examples)
{
  Tree t("acgtacgt");
  Outcome o = run(findmaxmatches, t, std::string("acgt"), 2);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.found, (std::vector<Match>{{4, 0, 0}, {4, 4, 0}}));
  // minlength = querylen: the occurrences of the whole query.
  EXPECT_EQ(run(findmaxmatches, t, std::string("gtac"), 4).found, (std::vector<Match>{{4, 2, 0}}));
  // Too short a query, minlength 0, a query occurring nowhere: nothing.
  for (auto [query, minlength] : {std::pair{"acg", 4u}, {"acgt", 0u}, {"nnn", 1u}}) {
    o = run(findmaxmatches, t, query, minlength);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.found.empty()) << query;
  }
  Tree empty("");
  EXPECT_TRUE(run(findmaxmatches, empty, "acgt", 1).found.empty());
  // A window occurring once: one report of the extended length, or none
  // when the characters before agree.
  Tree u("gattaca");
  EXPECT_EQ(run(findmaxmatches, u, std::string("tacag"), 3).found, (std::vector<Match>{{4, 3, 0}}));
  EXPECT_EQ(run(findmaxmatches, u, std::string("ttacag"), 4).found,
            (std::vector<Match>{{5, 2, 0}})); // taca at 1 extends to the left
}

TEST(Mumcandidates, Examples)
{
  Tree t("acgtacgt");
  Outcome o = run(findmumcandidates, t, std::string("gtac"), 2);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.found, (std::vector<Match>{{4, 2, 0}}));
  EXPECT_TRUE(run(findmumcandidates, t, std::string("acgt"), 2).found.empty());
  EXPECT_TRUE(run(findmumcandidates, t, std::string("acgt"), 5).found.empty());
  Tree empty("");
  EXPECT_TRUE(run(findmumcandidates, empty, "acgt", 1).found.empty());
  // Once in the text, twice in the query, left-maximal both times.
  Tree u("gacgtc");
  EXPECT_EQ(run(findmumcandidates, u, std::string("tacgtaacgtt"), 3).found,
            (std::vector<Match>{{4, 1, 1}, {4, 1, 6}}));
  // Unique in the text but extending to the left: not reported.
  EXPECT_EQ(run(findmumcandidates, u, std::string("gacgtxacgt"), 4).found,
            (std::vector<Match>{{5, 0, 0}, {4, 1, 6}})); // not acgt at 1
}

template<Search search, auto brute>
void againstbruteforce(unsigned seed)
{
  Randomtext r(seed);
  std::vector<std::string> texts = oracle::pathologicaltexts();
  for (Uint round = 0; round < 1500 + 3 * texts.size(); round++) {
    Case c =
        round < 1500 ? randomcase(r, round) : randomcase(r, round, texts[round % texts.size()]);
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " / " +
                 std::string(c.query.begin(), c.query.end()) + " / " + std::to_string(c.minlength));
    Tree t(c.text);
    Outcome o = run(search, t, c.query, c.minlength);
    EXPECT_EQ(o.result, 0);
    ASSERT_EQ(o.found, brute(c.text, c.query, c.minlength));
  }
}

TEST(Maxmatches, RandomAgainstBruteForce)
{
  againstbruteforce<findmaxmatches, brutemaxmatches>(101);
}

TEST(Mumcandidates, RandomAgainstBruteForce)
{
  againstbruteforce<findmumcandidates, brutemumcandidates>(202);
}

// A callback that fails on its k-th call ends the search there with -1,
// or -2 in the final phase, and no storage of the search stays behind
// (run() checks the blocks).
TEST(Maxmatches, CallbackEndsTheSearch)
{
  Randomtext r(303);
  Uint finals = 0;
  for (Uint round = 0; round < 400; round++) {
    Case c = randomcase(r, round);
    Tree t(c.text);
    std::vector<Match> all = brutemaxmatches(c.text, c.query, c.minlength);
    if (all.empty())
      continue;
    Uint k = 1 + r.below(Uint(all.size()));
    Outcome o = run(findmaxmatches, t, c.query, c.minlength, k);
    ASSERT_EQ(o.found, std::vector<Match>(all.begin(), all.begin() + k));
    bool final = all[k - 1].queryposition == c.query.size() - c.minlength;
    finals += final;
    EXPECT_EQ(o.result, final ? -2 : -1);
  }
  EXPECT_GT(finals, 0u);
}

TEST(Mumcandidates, CallbackEndsTheSearch)
{
  Tree t("acgtacgt");
  // gtac is read to its end by the first scan: closing phase.
  EXPECT_EQ(run(findmumcandidates, t, std::string("gtac"), 2, 1).result, -2);
  EXPECT_EQ(run(findmumcandidates, t, std::string("gtacz"), 2, 1).result, -1);
  Randomtext r(404);
  for (Uint round = 0; round < 400; round++) {
    Case c = randomcase(r, round);
    Tree u(c.text);
    std::vector<Match> all = brutemumcandidates(c.text, c.query, c.minlength);
    if (all.empty())
      continue;
    Uint k = 1 + r.below(Uint(all.size()));
    Outcome o = run(findmumcandidates, u, c.query, c.minlength, k);
    ASSERT_EQ(o.found, std::vector<Match>(all.begin(), all.begin() + k));
    const Match &last = all[k - 1];
    if (last.queryposition + last.length < c.query.size())
      EXPECT_EQ(o.result, -1); // the closing phase holds only matches that end the query
    else
      EXPECT_TRUE(o.result == -1 || o.result == -2);
  }
}

// Long searches ask the host whether to stop.
TEST(Searches, CallTheInterruptCheck)
{
  static Uint calls;
  calls = 0;
  Interrupthandler previous = setinterrupthandler([] { calls++; });
  Randomtext r(7);
  Tree t(r.make(1000, 4));
  std::string query = r.make(5 * INTERRUPTWORK, 4);
  run(findmaxmatches, t, query, 12);
  Uint maxcalls = calls;
  run(findmumcandidates, t, query, 12);
  setinterrupthandler(previous);
  EXPECT_GE(maxcalls, 4u);
  EXPECT_GE(calls - maxcalls, 4u);
}

// A query equal to the text matches to its end at once, which leaves
// every position to the MUM search's closing phase: it must check for
// interrupts as well.
TEST(Searches, MumClosingPhaseCallsTheInterruptCheck)
{
  static Uint calls;
  calls = 0;
  Randomtext r(8);
  std::string text = r.make(3 * INTERRUPTWORK, 4);
  Tree t(text);
  Interrupthandler previous = setinterrupthandler([] { calls++; });
  run(findmumcandidates, t, text, 20);
  setinterrupthandler(previous);
  EXPECT_GE(calls, 2u);
}

} // namespace
