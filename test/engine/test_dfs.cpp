// Depth-first traversal and leaf lists.
#include "brute.h"

namespace {

// Records every callback as a line; callbacks answer as configured.
struct Recorder {
  explicit Recorder(const Tree *t) : tree(t)
  {
  }
  const Tree *tree;
  std::vector<std::string> events;
  bool enter = true;   // answer of processbranch1
  Uint failleaf = ~0u; // processleaf fails on this call (0-based)
  Uint failbranch2 = ~0u;
  Uint stopafter = ~0u; // stopcheck answers true on this call
  Uint leaves = 0, branch2s = 0, stops = 0;

  std::string name(const Uint *node) const
  {
    if (node == nullptr)
      return "null";
    return node == tree->root() ? "root" : std::to_string(node - tree->root());
  }
};

Sint recordleaf(Uint leaf, Uint *lcanode, void *info)
{
  Recorder *r = static_cast<Recorder *>(info);
  r->events.push_back("leaf " + std::to_string(leaf) + " " + r->name(lcanode));
  return r->leaves++ == r->failleaf;
}

bool recordbranch1(Uint *node, void *info)
{
  Recorder *r = static_cast<Recorder *>(info);
  r->events.push_back("enter " + r->name(node));
  return r->enter;
}

Sint recordbranch2(Uint *node, void *info)
{
  Recorder *r = static_cast<Recorder *>(info);
  r->events.push_back("leave " + r->name(node));
  return r->branch2s++ == r->failbranch2;
}

bool recordstop(void *stopinfo)
{
  Recorder *r = static_cast<Recorder *>(stopinfo);
  return r->stops++ == r->stopafter;
}

Sint walk(const Tree &t, Recorder &r, Noderef start, bool branches, bool stops)
{
  Uint before = liveblocks();
  Sint result =
      depthfirststree(&t.stree, &start, recordleaf, branches ? recordbranch1 : nullptr,
                      branches ? recordbranch2 : nullptr, stops ? recordstop : nullptr, &r, &r);
  EXPECT_EQ(liveblocks(), before);
  return result;
}

TEST(Dfs, WorkedExampleAaaa)
{
  Tree t("aaaa");
  Recorder r(&t);
  EXPECT_EQ(walk(t, r, Noderef{0, t.root()}, true, true), 0);
  std::vector<std::string> expected{"enter 11",  "enter 8",  "enter 5",    "leaf 0 null",
                                    "leaf 1 5",  "leave 5",  "leaf 2 8",   "leave 8",
                                    "leaf 3 11", "leave 11", "leaf 4 root"};
  EXPECT_EQ(r.events, expected);
}

TEST(Dfs, LeafStart)
{
  Tree t("acgt");
  for (Uint fail : {1u, 0u}) {
    Recorder r(&t);
    r.failleaf = fail;
    Uint peak = liveblocks();
    EXPECT_EQ(walk(t, r, Noderef{1, t.leaf(2)}, true, true), fail == 0 ? -1 : 0);
    EXPECT_EQ(r.events, std::vector<std::string>{"leaf 2 null"});
    EXPECT_EQ(r.stops, 0u);
    EXPECT_EQ(liveblocks(), peak);
  }
}

// Stopping after k checks ends the walk with 0 and the events seen so
// far, which are a prefix of the full walk; k = 0 stops before anything.
TEST(Dfs, StopCheck)
{
  Tree t("abracadabra");
  Recorder full(&t);
  ASSERT_EQ(walk(t, full, Noderef{0, t.root()}, true, false), 0);
  for (Uint k = 0; k < 12; k++) {
    Recorder r(&t);
    r.stopafter = k;
    EXPECT_EQ(walk(t, r, Noderef{0, t.root()}, true, true), 0);
    EXPECT_EQ(r.stops, k + 1);
    ASSERT_LE(r.events.size(), full.events.size());
    EXPECT_TRUE(std::equal(r.events.begin(), r.events.end(), full.events.begin()));
    if (k <= 1) // the check before the walk and the one before its first step
      EXPECT_TRUE(r.events.empty());
    else
      EXPECT_FALSE(r.events.empty());
  }
}

TEST(Dfs, CallbackFailures)
{
  Tree t("abracadabra");
  Recorder leaf(&t);
  leaf.failleaf = 3;
  EXPECT_EQ(walk(t, leaf, Noderef{0, t.root()}, true, false), -1);
  EXPECT_EQ(leaf.leaves, 4u);
  Recorder branch(&t);
  branch.failbranch2 = 1;
  EXPECT_EQ(walk(t, branch, Noderef{0, t.root()}, true, false), -2);
  EXPECT_EQ(branch.branch2s, 2u);
  EXPECT_EQ(branch.events.back().rfind("leave", 0), 0u);
}

TEST(Dfs, SkippedSubtrees)
{
  Tree t("abracadabra");
  Recorder r(&t);
  r.enter = false;
  EXPECT_EQ(walk(t, r, Noderef{0, t.root()}, true, false), 0);
  // Only the root's leaf children (cadabra, dabra, the end marker) are
  // reported; the refused nodes a, bra and ra are never left.
  std::vector<std::string> kinds;
  for (const std::string &e : r.events)
    kinds.push_back(e.substr(0, e.find(' ')));
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "leave"), 0);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "enter"), 3); // a, bra, ra
  std::vector<std::string> leaves;
  for (const std::string &e : r.events)
    if (e.rfind("leaf", 0) == 0)
      leaves.push_back(e);
  EXPECT_EQ(leaves, (std::vector<std::string>{"leaf 4 null", "leaf 6 root", "leaf 11 root"}));
}

TEST(Dfs, Branch2WithoutBranch1IsNeverCalled)
{
  Tree t("abracadabra");
  Recorder r(&t);
  Noderef root{0, t.root()};
  EXPECT_EQ(
      depthfirststree(&t.stree, &root, recordleaf, nullptr, recordbranch2, nullptr, nullptr, &r),
      0);
  EXPECT_EQ(r.branch2s, 0u);
  EXPECT_EQ(r.leaves, 12u);
}

// From the root of random trees: leaves in suffix order, each branch
// node entered and left around exactly its subtree, and lcanode the
// deepest common ancestor of each leaf and the one before it.
TEST(Dfs, RandomTreesAgainstSuffixOrder)
{
  Randomtext rnd(5);
  std::vector<std::string> texts = oracle::pathologicaltexts();
  for (Uint round = 0; round < 300; round++)
    texts.push_back(rnd.make(rnd.below(200), 1 + round % 4));
  for (const std::string &text : texts) {
    Tree t(text);
    Recorder r(&t);
    ASSERT_EQ(walk(t, r, Noderef{0, t.root()}, true, false), 0);
    std::vector<Uint> order = suffixorder(t.text), leaves, open;
    Uint previous = 0;
    for (const std::string &e : r.events) {
      if (e.rfind("enter ", 0) == 0) {
        open.push_back(Uint(std::stoul(e.substr(6))));
      } else if (e.rfind("leave ", 0) == 0) {
        ASSERT_FALSE(open.empty());
        EXPECT_EQ(open.back(), std::stoul(e.substr(6)));
        open.pop_back();
      } else {
        size_t space = e.find(' ', 5);
        Uint leaf = Uint(std::stoul(e.substr(5, space - 5)));
        std::string lca = e.substr(space + 1);
        if (leaves.empty()) {
          EXPECT_EQ(lca, "null");
        } else {
          Uint depth = lca == "root" ? 0 : t.depth(t.node(Uint(std::stoul(lca))));
          EXPECT_EQ(depth, commonprefix(t.text, leaf, t.text, previous));
        }
        // Every open node's string starts this leaf's suffix.
        for (Uint node : open)
          EXPECT_EQ(t.text.compare(leaf, t.depth(t.node(node)), t.text, t.head(t.node(node)),
                                   t.depth(t.node(node))),
                    0);
        leaves.push_back(leaf);
        previous = leaf;
      }
    }
    EXPECT_TRUE(open.empty());
    EXPECT_EQ(leaves, order);
  }
}

// The stack starts with 128 entries and grows by 128 on entering the
// 128th, 256th, ... branch node below the start.
TEST(Dfs, StackGrowsEvery128Levels)
{
  Tree t(std::string(400, 'a'));
  struct Depths {
    std::uint64_t base;
    std::vector<std::uint64_t> bytes; // stack bytes seen at each entry
  } d{getspaceusage().bytes, {}};
  Processleaf leaf = [](Uint, Uint *, void *) -> Sint { return 0; };
  Processbranch1 b1 = [](Uint *, void *info) {
    Depths *d = static_cast<Depths *>(info);
    d->bytes.push_back(getspaceusage().bytes - d->base);
    return true;
  };
  Processbranch2 b2 = [](Uint *, void *) -> Sint { return 0; };
  Noderef root{0, t.root()};
  ASSERT_EQ(depthfirststree(&t.stree, &root, leaf, b1, b2, nullptr, nullptr, &d), 0);
  ASSERT_EQ(d.bytes.size(), 399u); // nodes a .. a^399, one per level
  const std::uint64_t entry = sizeof(Uint *);
  for (Uint level = 1; level <= 399; level++) {
    // Entering level k (k nodes below the start) needs k + 1 entries once
    // pushed; the callback sees the stack before the push.
    std::uint64_t held = (level - 1 + 1 + 127) / 128 * 128;
    EXPECT_EQ(d.bytes[level - 1], std::max<std::uint64_t>(held, 128) * entry) << level;
  }
}

TEST(Leaflist, AppendsAndGrowsBy256)
{
  Tree t(std::string(300, 'c'));
  Leaflist list{};
  Noderef root{0, t.root()};
  EXPECT_EQ(makeleaflist(&t.stree, &list, &root), 0);
  EXPECT_EQ(list.count, 301u);
  EXPECT_EQ(list.capacity, 512u);
  Treelocation loc;
  std::string q(298, 'c');
  scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(q), bytes(q) + q.size() - 1, 0);
  EXPECT_EQ(makeleaflist(&t.stree, &list, &loc.lowernode), 0);
  ASSERT_EQ(list.count, 301u + 3);
  EXPECT_EQ(list.capacity, 512u);
  EXPECT_EQ(std::vector<Uint>(list.entries + 301, list.entries + 304),
            (std::vector<Uint>{0, 1, 2}));
  for (Uint k = 0; k <= 300; k++)
    EXPECT_EQ(list.entries[k], k); // c^n: longest suffix first, end last
  FREESPACE(list.entries);
}

} // namespace
