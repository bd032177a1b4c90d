// Depth table, walks over all, maximal and child nodes, paths and
// successor locations.
#include "walkoracle.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace {

class Overview : public Leakcheck {};
using OverviewDeathTest = Overview;

// A node reported by a walk: its address, depth and head position.
using Visit = std::tuple<Uint *, Uint, Uint>;

// The info pointer must be a vector of Visit. Entries are appended in the order the walk reports
// them, so tests can compare whole sequences and not just sets of nodes.
Sint collect(const Suffixtree *, Uint *btptr, Uint depth, Uint headposition, void *info)
{
  static_cast<std::vector<Visit> *>(info)->push_back({btptr, depth, headposition});
  return 0;
}

std::vector<Visit> overall(const Tree &tree, bool withoutroot)
{
  std::vector<Visit> visits;
  overallstree(&tree.stree, withoutroot, collect, &visits);
  return visits;
}

std::vector<Visit> overmaximal(const Tree &tree)
{
  std::vector<Visit> visits;
  overmaximalstree(&tree.stree, collect, &visits);
  return visits;
}

// Neither text has a string that occurs twice, so the root at depth 0 is the only node counted.
// The first allocation leaves room for 128 depths, while used is the deepest depth seen plus one.
TEST_F(Overview, DepthTableOfRootOnly)
{
  for (const char *t : {"", "a"}) {
    Tree tree(t);
    Depthtable table{nullptr, 0, 0};
    makedepthtabstree(&table, &tree.stree);
    EXPECT_EQ(table.capacity, 128u);
    EXPECT_EQ(table.used, 1u);
    EXPECT_EQ(table.counts[0], 1u);
    testing::internal::CaptureStdout();
    showdepthtab(&table);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Depth 0 1\n");
    FREESPACE(table.counts);
  }
}

// The root comes first and gives capacity 0 + 128. The next node has depth 200, which does not
// fit, so the table grows in one step to 200 + 128 = 328. The shallower nodes that follow all fit.
TEST_F(Overview, DepthTableGrowsToDeepestPlus128)
{
  // Storage order of a^201: the root, then the chain a^200 ... aa, then a.
  Tree tree(std::string(201, 'a'));
  Depthtable table{nullptr, 0, 0};
  makedepthtabstree(&table, &tree.stree);
  EXPECT_EQ(table.capacity, 328u);
  EXPECT_EQ(table.used, 201u);
  // This reads past used, up to the full capacity, so growing the table has to clear the new
  // entries as well as keep the count already made for the root.
  for (Uint depth = 0; depth < 328; depth++)
    EXPECT_EQ(table.counts[depth], depth <= 200 ? 1u : 0u) << depth;
  makedepthtabstree(&table, &tree.stree);
  EXPECT_EQ(table.capacity, 328u);
  EXPECT_EQ(table.counts[200], 2u) << "counts add up";
  FREESPACE(table.counts);
}

TEST_F(Overview, DepthTableIsTheDepthHistogram)
{
  for (const std::string &t : walkoracle::testtexts(150, 60, 31)) {
    SCOPED_TRACE(t);
    Tree tree(t);
    std::map<Uint, Uint> histogram;
    // The branching strings include the empty string of the root, so the histogram has an entry
    // for depth 0 even for an empty text, and rbegin() below is valid.
    for (const std::string &w : walkoracle::branchstrings(t))
      histogram[Uint(w.size())]++;
    Depthtable table{nullptr, 0, 0};
    makedepthtabstree(&table, &tree.stree);
    ASSERT_EQ(table.used, histogram.rbegin()->first + 1);
    std::string expected;
    for (Uint depth = 0; depth < table.used; depth++) {
      EXPECT_EQ(table.counts[depth], histogram.count(depth) ? histogram[depth] : 0u);
      // Depths without a node get no output line, so gaps between depths are left out of the
      // expected text instead of being printed with a zero.
      if (histogram.count(depth))
        expected +=
            "Depth " + std::to_string(depth) + " " + std::to_string(histogram[depth]) + "\n";
    }
    testing::internal::CaptureStdout();
    showdepthtab(&table);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    FREESPACE(table.counts);
  }
}

TEST_F(Overview, OverallVisitsEveryNodeWithItsInfo)
{
  for (const std::string &t : walkoracle::testtexts(150, 60, 32)) {
    SCOPED_TRACE(t);
    Tree tree(t);
    std::vector<Visit> all = overall(tree, false), withoutroot = overall(tree, true);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), Visit(tree.root(), 0, 0));
    // The root is reported first, and leaving it out must not change the order of the remaining
    // nodes.
    EXPECT_EQ(std::vector<Visit>(all.begin() + 1, all.end()), withoutroot);
    std::set<std::string> strings;
    for (const auto &[btptr, depth, headposition] : all) {
      Branchinfo info;
      getbranchinfostree(&tree.stree, WANTDEPTH | WANTHEADPOS, &info, btptr);
      EXPECT_EQ(depth, info.depth);
      EXPECT_EQ(headposition, info.headposition);
      strings.insert(tree.string(btptr));
    }
    // A node reported twice would add its string to the set only once, so equal sizes rule out
    // duplicates. Comparing with the oracle's set then rules out missing or extra nodes.
    EXPECT_EQ(strings.size(), all.size());
    EXPECT_EQ(strings, walkoracle::branchstrings(t));
  }
}

TEST_F(Overview, OverviewsOfAaaa)
{
  // One chain: aaa and aa (small), then a (large).
  Tree tree("aaaa", true);
  Uint *aaa = tree.node("aaa"), *aa = tree.node("aa"), *a = tree.node("a");
  // The head position need not be the first occurrence: aaa occurs at 0 and 1 and is reported with
  // 1. In this chain depth plus head position is 4 for each node below the root.
  EXPECT_EQ(overall(tree, false),
            (std::vector<Visit>{{tree.root(), 0, 0}, {aaa, 3, 1}, {aa, 2, 2}, {a, 1, 3}}));
  // The link of aaa leads to aa and that of aa to a, so aaa is the only node no link leads to.
  EXPECT_EQ(overmaximal(tree), std::vector<Visit>{Visit(aaa, 3, 1)});
}

TEST_F(Overview, OvermaximalReportsNodesThatAreNoLinkTarget)
{
  for (const std::string &t : walkoracle::testtexts(200, 60, 33)) {
    SCOPED_TRACE(t);
    Tree tree(t, true);
    std::set<std::string> nodes = walkoracle::branchstrings(t), expected;
    for (const std::string &w : nodes) {
      bool target = false;
      // A node's suffix link drops its first symbol, so w is a link target exactly if some symbol
      // c makes cw a node too. Trying all 256 byte values covers every possible c.
      for (int c = 0; c < 256 && !target; c++)
        target = nodes.count(std::string(1, char(c)) + w) != 0;
      // The root is left out of the expected set even when no other node links to it, as in a text
      // without repeats.
      if (!w.empty() && !target)
        expected.insert(w);
    }
    std::set<std::string> reported;
    for (const auto &[btptr, depth, headposition] : overmaximal(tree)) {
      EXPECT_TRUE(reported.insert(tree.string(btptr)).second) << "reported twice";
      EXPECT_EQ(t.substr(headposition, depth), tree.string(btptr));
    }
    EXPECT_EQ(reported, expected);
  }
}

// The tree is built without the second argument that the other overmaximal tests pass as true,
// which leaves nonmaximal unset. The patterns are anchored at both ends, so the message must be
// all that is written to stderr.
TEST_F(OverviewDeathTest, MisuseEndsTheProcess)
{
  Tree tree("acgt");
  EXPECT_EXIT(overmaximal(tree), testing::ExitedWithCode(1), "^stree->nonmaximal is NULL\n$");
  EXPECT_EXIT(oversuccsstree(&tree.stree, tree.root(), nullptr, nullptr, nullptr),
              testing::ExitedWithCode(1), "^processleaf and processbranch are both undefined\n$");
}

// Children reported by oversuccsstree: leaves as their numbers, branch
// nodes as their addresses.
struct Children {
  // Needed to turn a leaf number into its address, so that leaves and branch nodes fit in one list
  // and their common order is kept.
  const Tree *tree;
  std::vector<std::pair<bool, Uint *>> reported; // (is a leaf, node)
};

Sint leafchild(const Suffixtree *, Uint leafnumber, void *info)
{
  auto *c = static_cast<Children *>(info);
  c->reported.push_back({true, c->tree->leaf(leafnumber)});
  return 0;
}

Sint branchchild(const Suffixtree *, Uint *btptr, void *info)
{
  static_cast<Children *>(info)->reported.push_back({false, btptr});
  return 0;
}

TEST_F(Overview, OversuccsReportsTheChildrenInSymbolOrder)
{
  for (const std::string &t : walkoracle::testtexts(150, 60, 34)) {
    SCOPED_TRACE(t);
    Tree tree(t);
    auto after = walkoracle::followers(t);
    for (const auto &[btptr, depth, headposition] : overall(tree, false)) {
      std::string w = tree.string(btptr);
      Children both{&tree, {}}, leaves{&tree, {}}, branches{&tree, {}};
      // The same node is walked three times: with both callbacks, then with each one alone. A null
      // callback drops that kind of child and must leave the order of the others unchanged.
      oversuccsstree(&tree.stree, btptr, leafchild, branchchild, &both);
      oversuccsstree(&tree.stree, btptr, leafchild, nullptr, &leaves);
      oversuccsstree(&tree.stree, btptr, nullptr, branchchild, &branches);
      std::vector<Uint> symbols;
      for (const auto &[isleaf, node] : both.reported) {
        // A leaf number and a head position are both text positions where the child's string
        // starts. The node's own string w starts there too, so the symbol at start + depth is the
        // first one on the edge to the child.
        Uint start = isleaf ? tree.leafnumber(node) : 0;
        if (!isleaf) {
          EXPECT_EQ(tree.string(node).compare(0, w.size(), w), 0);
          Branchinfo info;
          getbranchinfostree(&tree.stree, WANTHEADPOS, &info, node);
          start = info.headposition;
        } else {
          EXPECT_EQ(t.compare(start, w.size(), w), 0);
        }
        symbols.push_back(start + depth < t.size() ? Uchar(t[start + depth]) : oracle::ENDBYTE);
      }
      // The end marker counts as the largest symbol, so its leaf has to come last among the
      // children.
      EXPECT_TRUE(std::is_sorted(symbols.begin(), symbols.end()));
      EXPECT_EQ(std::set<Uint>(symbols.begin(), symbols.end()), after[w]);
      // The set comparison above would hide two children starting with the same symbol; comparing
      // the sizes exposes them.
      EXPECT_EQ(symbols.size(), after[w].size());
      std::vector<std::pair<bool, Uint *>> onlyleaves, onlybranches;
      for (const auto &child : both.reported)
        (child.first ? onlyleaves : onlybranches).push_back(child);
      EXPECT_EQ(leaves.reported, onlyleaves);
      EXPECT_EQ(branches.reported, onlybranches);
    }
  }
}

TEST_F(Overview, ShowpathHandsOverTheNodeString)
{
  for (const std::string &t : walkoracle::testtexts(100, 60, 35)) {
    SCOPED_TRACE(t);
    Tree tree(t);
    // The root is included, so a path of length zero must hand over no symbols at all.
    for (const auto &[btptr, depth, headposition] : overall(tree, false)) {
      std::string shown;
      showpathstree(
          &tree.stree, btptr,
          [](Uint symbol, void *info) -> Sint {
            static_cast<std::string *>(info)->push_back(char(symbol));
            return 0;
          },
          &shown);
      EXPECT_EQ(shown, t.substr(headposition, depth));
    }
  }
}

// The next symbol read by a successor location.
Uint nextsymbol(const Tree &tree, const Succlocation &s)
{
  // lastpos is the text position of the symbol read last to reach the location. It equals the text
  // length when that symbol was the end marker, which is not stored in the text.
  return s.lastpos == tree.text.size() ? oracle::ENDBYTE : Uchar(tree.text[s.lastpos]);
}

TEST_F(Overview, SuccessorsOfRootAndOfLeafEdges)
{
  Tree tree("ab");
  Succlocationlist root{nullptr, 0, 0}, list{nullptr, 0, 0};
  rootsucclocationsstree(&tree.stree, &root);
  ASSERT_EQ(root.count, 2u);
  // This reference points into root.entries, so it must not be used after the later call that
  // appends to root, since growing may move the array. Calls that fill list do not touch it.
  Succlocation &b = root.entries[1];
  EXPECT_EQ(std::tie(b.edgerest, b.lastpos, b.toleaf, b.address),
            std::make_tuple(1u, 1u, Uchar(1), tree.leaf(1)));

  // The second argument 1 leaves out the end marker. After b nothing else follows, so the list is
  // empty; with 0 the one successor has read the marker at position 2 and has no edge left.
  succlocationsstree(&tree.stree, 1, &b, &list);
  EXPECT_EQ(list.count, 0u) << "only the end marker follows";
  succlocationsstree(&tree.stree, 0, &b, &list);
  ASSERT_EQ(list.count, 1u);
  Succlocation &end = list.entries[0];
  EXPECT_EQ(std::tie(end.edgerest, end.lastpos, end.toleaf, end.address),
            std::make_tuple(0u, 2u, Uchar(1), tree.leaf(1)));

  // A location exactly at a node has edgerest 0 and the node's address. From the root,
  // succlocationsstree can also list the end marker, which leads to leaf 2, the empty suffix;
  // rootsucclocationsstree leaves it out.
  Succlocation atroot{0, 0, 0, tree.root()};
  succlocationsstree(&tree.stree, 0, &atroot, &list);
  ASSERT_EQ(list.count, 3u);
  for (Uint i = 0; i < 2; i++)
    EXPECT_EQ(std::tie(list.entries[i].edgerest, list.entries[i].lastpos, list.entries[i].address),
              std::tie(root.entries[i].edgerest, root.entries[i].lastpos, root.entries[i].address));
  Succlocation &last = list.entries[2];
  EXPECT_EQ(std::tie(last.edgerest, last.lastpos, last.toleaf, last.address),
            std::make_tuple(0u, 2u, Uchar(1), tree.leaf(2)));
  succlocationsstree(&tree.stree, 1, &atroot, &list);
  EXPECT_EQ(list.count, 2u);

  rootsucclocationsstree(&tree.stree, &root);
  EXPECT_EQ(root.count, 4u) << "the root's successors are appended";
  FREESPACE(root.entries);
  FREESPACE(list.entries);
}

TEST_F(Overview, SuccessorListsGrowToFit)
{
  Tree tree("acgtacgt");
  // The list starts with one entry in use and room for two. Appending a, c, g and t gives 1 + 4 =
  // 5 entries, so the array must grow while keeping the first one.
  Succlocationlist list{ALLOCSPACE(nullptr, Succlocation, 2), 2, 1};
  list.entries[0] = {7, 7, 0, nullptr};
  rootsucclocationsstree(&tree.stree, &list);
  ASSERT_EQ(list.count, 5u);
  EXPECT_GE(list.capacity, 5u);
  EXPECT_EQ(list.entries[0].lastpos, 7u);
  EXPECT_EQ(nextsymbol(tree, list.entries[4]), Uint('t'));

  // A successor list with too little room, located from its own entry.
  Succlocationlist small{ALLOCSPACE(nullptr, Succlocation, 1), 1, 1};
  small.entries[0] = {0, 0, 0, tree.root()};
  // The location passed in lies in the very array that gets overwritten and enlarged, so it must
  // be read before either happens. The result replaces the old entry: four symbols and the end
  // marker make five.
  succlocationsstree(&tree.stree, 0, &small.entries[0], &small);
  EXPECT_EQ(small.count, 5u);
  EXPECT_EQ(nextsymbol(tree, small.entries[4]), oracle::ENDBYTE);

  Tree empty("");
  Succlocationlist none{nullptr, 0, 0};
  // With 0 of 0 entries used the list counts as full, so memory is allocated even though nothing
  // is added, and it has to be freed despite the zero count.
  rootsucclocationsstree(&empty.stree, &none);
  EXPECT_EQ(none.count, 0u);
  EXPECT_NE(none.entries, nullptr) << "a full list always gets room";
  FREESPACE(list.entries);
  FREESPACE(small.entries);
  FREESPACE(none.entries);
}

// Checks the successors of every location reachable from the root, each
// with the string it stands for, against the symbols that follow that
// string in the text. A location whose string ends with the end marker
// is a leaf and has none.
void exploresuccessors(const Tree &tree, bool skipendmarker)
{
  struct Todo {
    Succlocation location;
    std::string w;
    // w never contains the marker itself, so without this flag such a location would look like the
    // one for plain w and be expected to have successors.
    bool ended; // w is followed by the end marker, which was read
  };
  const std::string &t = tree.text;
  auto after = walkoracle::followers(t);
  Succlocationlist list{nullptr, 0, 0};
  std::vector<Todo> todo{{{0, 0, 0, tree.root()}, "", false}};
  while (!todo.empty()) {
    // The binding copies the entry, which has to outlive the pop_back below and the push_back
    // calls in the loop.
    auto [location, w, ended] = todo.back();
    todo.pop_back();
    succlocationsstree(&tree.stree, skipendmarker, &location, &list);
    std::set<Uint> expected = ended ? std::set<Uint>() : after[w];
    if (skipendmarker)
      expected.erase(oracle::ENDBYTE);
    std::set<Uint> symbols;
    for (Uint i = 0; i < list.count; i++) {
      const Succlocation s = list.entries[i];
      Uint symbol = nextsymbol(tree, s);
      EXPECT_TRUE(symbols.insert(symbol).second) << "symbol listed twice after " << w;
      ASSERT_GE(s.lastpos, w.size());
      // The symbol at lastpos comes right after w, so w starts w.size() positions earlier. The
      // assertion before it keeps the unsigned subtraction from wrapping around.
      Uint start = s.lastpos - Uint(w.size());
      EXPECT_EQ(t.compare(start, w.size(), w), 0) << w;
      if (s.toleaf) {
        Uint leaf = tree.leafnumber(s.address);
        EXPECT_EQ(leaf + w.size(), s.lastpos);
        // The rest of a leaf edge includes the end marker. In "ab", after reading b at position 1,
        // 2 - 1 = 1 symbol is left.
        EXPECT_EQ(s.edgerest, t.size() - s.lastpos);
      } else {
        std::string lower = tree.string(s.address);
        // The node below spells w, the symbol just read and the unread rest of the edge. In
        // acgtacgt, reading a from the root leads towards node acgt with edgerest 3: 4 = 0 + 1 +
        // 3.
        EXPECT_EQ(lower.size(), w.size() + 1 + s.edgerest);
        EXPECT_EQ(lower.compare(0, w.size() + 1, w + char(symbol)), 0);
      }
      bool end = symbol == oracle::ENDBYTE;
      // The location is stored by value, since the next call to succlocationsstree overwrites the
      // list it came from.
      todo.push_back({s, end ? w : w + char(symbol), end});
    }
    EXPECT_EQ(symbols, expected) << "after \"" << w << "\"";
  }
  FREESPACE(list.entries);
}

TEST_F(Overview, SuccessorsAreTheNextSymbols)
{
  for (const std::string &t : walkoracle::testtexts(120, 30, 36)) {
    SCOPED_TRACE(t);
    Tree tree(t);
    exploresuccessors(tree, false);
    exploresuccessors(tree, true);
  }
}

} // namespace
