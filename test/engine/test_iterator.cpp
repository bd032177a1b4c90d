// Storage-order, child and depth-first node iterators.
#include "walkoracle.h"

#include <map>

namespace {

// Checks three ways of moving through a suffix tree node by node: storage order (branch nodes,
// then leaves), child lists, and depth-first order. Depth-first results become Event lists, one
// from the iterator and one from the callback traversal, and the two must be equal. The other
// orders are compared with node and child lists from the oracles. Hand-traced small trees cover
// the ends of iteration, and the depth-first helper also expects the iterator's state to be empty
// once the walk has ended.
class Iterator : public Leakcheck {};

// One step of a depth-first order: a branch node going down ('d') or
// up ('u'), or a leaf ('l').
struct Event {
  char kind;
  Uint *address;
  // Compares addresses as pointers, so two event lists can be equal only if they come from the
  // same Tree object.
  bool operator==(const Event &) const = default;
};

// The depth-first order below start as depthfirststree reports it.
std::vector<Event> traversalorder(const Tree &tree, Noderef start)
{
  // The callbacks capture nothing, so that they convert to plain function pointers; tree and event
  // list reach them through the info argument.
  struct Walk {
    const Tree *tree;
    std::vector<Event> events;
  } walk{&tree, {}};
  auto leaf = [](Uint number, Uint *, void *info) -> Sint {
    auto *w = static_cast<Walk *>(info);
    w->events.push_back({'l', w->tree->leaf(number)});
    return 0;
  };
  // Answering true makes the traversal descend; on false the subtree would be skipped and the
  // node's 'u' event would be missing.
  auto down = [](Uint *node, void *info) {
    static_cast<Walk *>(info)->events.push_back({'d', node});
    return true;
  };
  auto up = [](Uint *node, void *info) -> Sint {
    static_cast<Walk *>(info)->events.push_back({'u', node});
    return 0;
  };
  EXPECT_EQ(depthfirststree(&tree.stree, &start, leaf, down, up, nullptr, nullptr, &walk), 0);
  return walk.events;
}

// The depth-first order below start from the iterator; also the greatest
// stack capacity it used.
std::vector<Event> iteratororder(const Tree &tree, Noderef start, Uint *maxcapacity = nullptr)
{
  // maxcapacity is only ever raised here, so the caller must set it to a starting value, normally
  // 0.
  std::vector<Event> events;
  Dfsstate state{};
  Noderef node = start;
  for (Noderef *n = firstnodedfs(&tree.stree, &state, &node); n != nullptr;
       n = nextnodedfs(&tree.stree, &node, &state)) {
    EXPECT_EQ(n, &node);
    // The direction flag must be read before the next step changes the state: a branch node
    // appears twice, and ascending alone tells the two visits apart.
    events.push_back({node.toleaf ? 'l' : (state.ascending ? 'u' : 'd'), node.address});
    if (maxcapacity != nullptr && state.capacity > *maxcapacity)
      *maxcapacity = state.capacity;
    // A text of n bytes gives n + 1 leaves and at most n branch nodes, each branch reported twice,
    // so a correct walk stays below this bound.
    if (events.size() > 4 * tree.text.size() + 8) // a looping iterator
      break;
  }
  // Reaching the end must release the stack and clear the state, since no caller frees it.
  EXPECT_EQ(state.stack, nullptr);
  EXPECT_EQ(state.capacity, 0u);
  EXPECT_EQ(state.height, 0u);
  return events;
}

TEST_F(Iterator, OneSymbolTree)
{
  Tree tree("a");
  // The odd start values show that firstnode overwrites both fields.
  Noderef node{9, nullptr};
  ASSERT_EQ(firstnode(&tree.stree, &node), &node);
  EXPECT_EQ(node.toleaf, 0);
  EXPECT_EQ(node.address, tree.root());
  Noderef next{};
  ASSERT_EQ(nextnode(&tree.stree, &node, &next), &next);
  EXPECT_EQ(next.toleaf, 1);
  EXPECT_EQ(next.address, tree.leaf(0));
  // node and next swap roles, so the output of one step is the input of the following one.
  ASSERT_EQ(nextnode(&tree.stree, &next, &node), &node);
  EXPECT_EQ(node.toleaf, 1);
  EXPECT_EQ(node.address, tree.leaf(1));
  EXPECT_EQ(nextnode(&tree.stree, &node, &next), nullptr);
  EXPECT_EQ(next.address, tree.leaf(0)) << "out untouched at the end";

  EXPECT_EQ(nextbranchingnode(&tree.stree, tree.root()), nullptr);
  EXPECT_EQ(firstleaf(&tree.stree), tree.leaf(0));
  EXPECT_EQ(nextleaf(&tree.stree, tree.leaf(0)), tree.leaf(1));
  EXPECT_EQ(nextleaf(&tree.stree, tree.leaf(1)), nullptr);

  ASSERT_EQ(firstsucc(&tree.stree, tree.root(), &node), &node);
  EXPECT_EQ(node.toleaf, 1);
  EXPECT_EQ(node.address, tree.leaf(0));
  ASSERT_EQ(rightbrother(&tree.stree, &node), &node);
  EXPECT_EQ(node.address, tree.leaf(1));
  EXPECT_EQ(rightbrother(&tree.stree, &node), nullptr);
  EXPECT_EQ(node.toleaf, 1);
  EXPECT_EQ(node.address, tree.leaf(1)) << "the end-marker leaf stays";
}

TEST_F(Iterator, AddressesOutsideTheTablesGiveNull)
{
  Tree tree("acgtacgt");
  Uint elsewhere[8] = {};
  Noderef node{};
  EXPECT_EQ(nextbranchingnode(&tree.stree, elsewhere), nullptr);
  EXPECT_EQ(nextbranchingnode(&tree.stree, tree.stree.nextbranchslot), nullptr);
  EXPECT_EQ(nextleaf(&tree.stree, elsewhere), nullptr);
  EXPECT_EQ(firstsucc(&tree.stree, elsewhere, &node), nullptr);
  EXPECT_EQ(nextbranchingnode(&tree.stree, walkoracle::branchnodes(tree).back()), nullptr);

  Suffixtree empty{};
  // Non-zero contents, so that the checks below can show the failed call left node unchanged.
  node = {7, elsewhere};
  EXPECT_EQ(firstbranchingnode(&empty), nullptr);
  EXPECT_EQ(firstnode(&empty, &node), nullptr);
  EXPECT_EQ(node.toleaf, 7);
  EXPECT_EQ(node.address, elsewhere);
}

TEST_F(Iterator, DepthFirstWorkedExample)
{
  // Root children: the node a (leaves 0 and 1), then leaf 2.
  Tree tree("aa");
  Uint *a = tree.node("a");
  // The start node itself gets no event: the root is missing while the node a appears on the way
  // down and up.
  std::vector<Event> expected{
      {'d', a}, {'l', tree.leaf(0)}, {'l', tree.leaf(1)}, {'u', a}, {'l', tree.leaf(2)}};
  EXPECT_EQ(iteratororder(tree, {0, tree.root()}), expected);
}

TEST_F(Iterator, DepthFirstFromLeafReportsItOnly)
{
  Tree tree("acac");
  Dfsstate state{};
  Noderef node{1, tree.leaf(2)};
  ASSERT_EQ(firstnodedfs(&tree.stree, &state, &node), &node);
  EXPECT_EQ(node.toleaf, 1);
  EXPECT_EQ(node.address, tree.leaf(2));
  EXPECT_EQ(state.stack, nullptr);
  EXPECT_EQ(nextnodedfs(&tree.stree, &node, &state), nullptr);
  // Asking again after the end must give null again.
  EXPECT_EQ(nextnodedfs(&tree.stree, &node, &state), nullptr);
}

TEST_F(Iterator, EndedIterationStaysEnded)
{
  // Below the node a of aabab the order ends with the node ab on its way up.
  Tree tree("aabab");
  Noderef start{0, tree.node("a")};
  std::vector<Event> events = iteratororder(tree, start);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (Event{'u', tree.node("ab")}));
  Dfsstate state{};
  Noderef node{0, tree.node("ab")};
  // Rebuilds by hand the state after the last event: ascending at ab with nothing stacked, so
  // there is nowhere left to go.
  state.ascending = 1;
  EXPECT_EQ(nextnodedfs(&tree.stree, &node, &state), nullptr);
  EXPECT_EQ(node.address, tree.node("ab"));
}

TEST_F(Iterator, StorageOrderVisitsEveryNodeOnce)
{
  for (const std::string &t : walkoracle::testtexts(200, 60, 17)) {
    SCOPED_TRACE(t);
    Tree tree(t);
    std::vector<Uint *> branches = walkoracle::branchnodes(tree);
    std::set<std::string> strings;
    for (Uint *b : branches)
      strings.insert(tree.string(b));
    EXPECT_EQ(strings.size(), branches.size()) << "a node visited twice";
    EXPECT_EQ(strings, walkoracle::branchstrings(t));
    ASSERT_FALSE(branches.empty());
    EXPECT_EQ(branches.front(), tree.root());

    std::vector<Noderef> all;
    Noderef node;
    // Input and output are the same Noderef here, so nextnode must read the old node before
    // writing the new one.
    for (Noderef *n = firstnode(&tree.stree, &node); n != nullptr;
         n = nextnode(&tree.stree, &node, &node))
      all.push_back(node);
    ASSERT_EQ(all.size(), branches.size() + t.size() + 1);
    for (size_t i = 0; i < all.size(); i++) {
      // The first branches.size() entries are branch nodes, the rest leaves in order of number.
      // For "aa" that is the root and a, then leaves 0, 1 and 2.
      bool isleaf = i >= branches.size();
      EXPECT_EQ(all[i].toleaf, isleaf);
      EXPECT_EQ(all[i].address, isleaf ? tree.leaf(Uint(i - branches.size())) : branches[i]);
    }
  }
}

TEST_F(Iterator, ChildAccessFollowsChildLists)
{
  for (const std::string &t : walkoracle::testtexts(100, 60, 18)) {
    SCOPED_TRACE(t);
    Tree tree(t);
    std::map<Uint *, int> seen;
    for (Uint *b : walkoracle::branchnodes(tree)) {
      std::vector<Uint> expected = oracle::children(tree.stree, b, t.size() + 2);
      std::vector<Uint> listed;
      Noderef child;
      for (Noderef *c = firstsucc(&tree.stree, b, &child); c != nullptr;
           c = rightbrother(&tree.stree, &child)) {
        // Encodes the child as the oracle lists it: leaf number with LEAFBIT set, or word offset
        // from the root.
        Uint index = child.toleaf ? tree.leafnumber(child.address) | LEAFBIT
                                  : Uint(child.address - tree.root());
        listed.push_back(index);
        seen[child.address]++;
        // One child too many already makes the lists differ, so a cyclic brother chain ends here
        // and fails the comparison.
        if (listed.size() > expected.size())
          break;
      }
      EXPECT_EQ(listed, expected);
    }
    // For "aa": 2 branch nodes less the root, plus 3 leaves, gives 4 children.
    EXPECT_EQ(seen.size(), walkoracle::branchnodes(tree).size() - 1 + t.size() + 1)
        << "every node but the root is exactly one node's child";
    for (const auto &[address, count] : seen)
      EXPECT_EQ(count, 1);
  }
}

TEST_F(Iterator, DepthFirstAgreesWithTraversal)
{
  for (const std::string &t : walkoracle::testtexts(150, 60, 19)) {
    SCOPED_TRACE(t);
    Tree tree(t);
    for (Uint *b : walkoracle::branchnodes(tree)) {
      std::vector<Event> events = iteratororder(tree, {0, b});
      EXPECT_EQ(events, traversalorder(tree, {0, b}));
      if (b == tree.root()) {
        std::map<Uint *, int> count;
        for (const Event &e : events)
          count[e.address]++;
        // An address within the leaf table must occur once, any other, a branch node, twice: down
        // and up.
        for (const auto &[address, c] : count)
          EXPECT_EQ(c, address >= tree.leaf(0) && address <= tree.leaf(Uint(t.size())) ? 1 : 2);
      }
    }
  }
}

TEST_F(Iterator, DepthFirstStackGrowsBy128)
{
  // a^300 nests the nodes a, aa, ..., a^299: 300 entries with the root.
  Tree tree(std::string(300, 'a'));
  Uint maxcapacity = 0;
  std::vector<Event> events = iteratororder(tree, {0, tree.root()}, &maxcapacity);
  // 300 entries need three blocks of 128, and 3 * 128 = 384. The maximum is recorded during the
  // walk because the capacity is back to 0 at its end.
  EXPECT_EQ(maxcapacity, 384u);
  EXPECT_EQ(events, traversalorder(tree, {0, tree.root()}));
}

} // namespace
