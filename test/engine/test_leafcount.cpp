// Leaf counts of branch nodes and the two-leaf test.
#include "walkoracle.h"

#include <algorithm>

namespace {

// Builds suffix trees of small, generated and deep texts and checks two queries on their branch
// nodes: how many leaves lie below a node, and whether its children are exactly two leaves. Counts
// can be read once addleafcountsstree has returned 0, whereas the two-leaf test also runs on trees
// without them. Expected values come from worked examples, occurrence counts and the oracle's
// child lists.
class Leafcount : public Leakcheck {};

TEST_F(Leafcount, WorkedExampleAcac)
{
  Tree tree("ACAC");
  Uint *ac = tree.node("AC");
  ASSERT_EQ(addleafcountsstree(&tree.stree), 0);
  EXPECT_EQ(getleafcountstree(&tree.stree, ac), 2u);
  EXPECT_EQ(getleafcountstree(&tree.stree, tree.node("C")), 2u);
  // The root reads 0 although all five suffixes of ACAC, the empty one included, lie below it.
  EXPECT_EQ(getleafcountstree(&tree.stree, tree.root()), 0u);
  Uint two[2] = {99, 99};
  EXPECT_TRUE(exactlytwoleavesstree(&tree.stree, two, ac));
  EXPECT_EQ(two[0], 0u);
  EXPECT_EQ(two[1], 2u);
}

TEST_F(Leafcount, CountsAreOccurrenceCounts)
{
  for (const std::string &t : walkoracle::testtexts(200, 80, 23)) {
    SCOPED_TRACE(t);
    Tree tree(t);
    // A second run replaces the first table.
    for (int run = 0; run < 2; run++) {
      ASSERT_EQ(addleafcountsstree(&tree.stree), 0);
      EXPECT_EQ(getleafcountstree(&tree.stree, tree.root()), 0u);
      for (Uint *b : walkoracle::branchnodes(tree)) {
        if (b == tree.root())
          continue;
        EXPECT_EQ(getleafcountstree(&tree.stree, b), occurrences(t, tree.string(b)).size())
            << tree.string(b);
      }
    }
    // The root's own count is 0, so its children are summed instead: for ACAC, 2 below AC, 2 below
    // C and the leaf of the empty suffix give 5.
    Uint total = 0;
    for (Uint ref : oracle::children(tree.stree, tree.root(), t.size() + 2))
      total +=
          isleafreference(ref) ? 1 : getleafcountstree(&tree.stree, tree.stree.brancharray + ref);
    EXPECT_EQ(total, t.size() + 1);
  }
}

TEST_F(Leafcount, DeepTreeCountsPastStackGrowth)
{
  std::string t(400, 'a');
  Tree tree(t);
  ASSERT_EQ(addleafcountsstree(&tree.stree), 0);
  // A run of length a's starts at 401 - length positions: 400 for one a, 2 for 399. All 400 occur
  // once, which is a leaf, so the loop stops before that.
  for (Uint length = 1; length < 400; length++)
    EXPECT_EQ(getleafcountstree(&tree.stree, tree.node(t.substr(0, length))), 401 - length);
}

TEST_F(Leafcount, TwoLeafCases)
{
  // text, node, result, entries expected afterwards (99: untouched)
  struct Case {
    const char *text, *node;
    bool result;
    Uint first, second;
  } cases[] = {
      {"acab", "a", true, 0, 2},    // children leaf 2 (b), then leaf 0 (c)
      {"abacad", "a", false, 0, 2}, // three leaf children
      {"aaaa", "a", false, 99, 99}, // first child the node aa
      {"aabab", "a", false, 0, 99}, // leaf 0, then the node ab
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Tree tree(c.text);
    Uint two[2] = {99, 99};
    EXPECT_EQ(exactlytwoleavesstree(&tree.stree, two, tree.node(c.node)), c.result);
    EXPECT_EQ(two[0], c.first);
    EXPECT_EQ(two[1], c.second);
  }
}

TEST_F(Leafcount, TwoLeavesAgainstChildLists)
{
  for (const std::string &t : walkoracle::testtexts(150, 60, 24)) {
    SCOPED_TRACE(t);
    Tree tree(t);
    for (Uint *b : walkoracle::branchnodes(tree)) {
      std::vector<Uint> kids = oracle::children(tree.stree, b, t.size() + 2);
      bool expected = kids.size() == 2 && isleafreference(kids[0]) && isleafreference(kids[1]);
      Uint two[2] = {NOREFERENCE, NOREFERENCE};
      EXPECT_EQ(exactlytwoleavesstree(&tree.stree, two, b), expected) << tree.string(b);
      // Two leading leaves fill both entries, smaller position first, even if a third child makes
      // the result false; hence >= 2 here but == 2 above.
      if (kids.size() >= 2 && isleafreference(kids[0]) && isleafreference(kids[1])) {
        Uint l0 = referencenumber(kids[0]), l1 = referencenumber(kids[1]);
        EXPECT_EQ(two[0], std::min(l0, l1));
        EXPECT_EQ(two[1], std::max(l0, l1));
      }
    }
  }
}

} // namespace
