// Prefix scans, prefix paths, rescans and suffix-link moves.
#include "brute.h"

namespace {

std::vector<Uint> leavesbelow(const Tree &t, const Noderef &node)
{
  Leaflist list{};
  EXPECT_EQ(makeleaflist(&t.stree, &list, &node), 0);
  std::vector<Uint> leaves(list.entries, list.entries + list.count);
  if (list.entries != nullptr)
    FREESPACE(list.entries);
  std::sort(leaves.begin(), leaves.end());
  return leaves;
}

bool ischild(const Tree &t, const Uint *parent, const Noderef &child)
{
  for (Uint ref : oracle::children(t.stree, parent, t.text.size() + 2))
    if (decodereferencestree(&t.stree, ref).address == child.address)
      return true;
  return false;
}

// Checks that loc is the location of the string w in every field that
// means something: the node or edge, the edge's label and the
// occurrences below it.
void checklocation(const Tree &t, const Treelocation &loc, const std::string &w)
{
  const std::string &text = t.text;
  ASSERT_EQ(loc.stringlength, w.size());
  ASSERT_LE(loc.stringstart + w.size(), text.size());
  ASSERT_EQ(text.compare(loc.stringstart, w.size(), w), 0);
  if (loc.edgerest == 0) {
    ASSERT_FALSE(loc.lowernode.toleaf);
    ASSERT_EQ(t.depth(loc.lowernode.address), w.size());
  } else {
    ASSERT_LE(loc.edgerest, loc.edgelength);
    Uint lowerdepth, lowerstart;
    if (loc.lowernode.toleaf) {
      lowerstart = Uint(loc.lowernode.address - t.stree.leafarray);
      lowerdepth = Uint(text.size()) + 1 - lowerstart;
      ASSERT_EQ(loc.stringstart, lowerstart);
    } else {
      lowerstart = t.head(loc.lowernode.address);
      lowerdepth = t.depth(loc.lowernode.address);
    }
    Uint parentdepth = t.depth(loc.edgeparent);
    ASSERT_EQ(lowerdepth - loc.edgerest, w.size());
    ASSERT_EQ(parentdepth + loc.edgelength, lowerdepth);
    ASSERT_EQ(loc.edgelabel, t.at(lowerstart + parentdepth));
    ASSERT_TRUE(ischild(t, loc.edgeparent, loc.lowernode));
  }
  ASSERT_EQ(leavesbelow(t, loc.lowernode), occurrences(text, w));
}

// A random query: a piece of the text, mutated at one place or not.
std::string randomquery(Randomtext &r, const std::string &text, Uint alphabet)
{
  Uint length = 1 + r.below(Uint(text.size()) + 3);
  std::string q = r.make(length, alphabet);
  Uint start = r.below(Uint(text.size()));
  Uint copy = std::min<Uint>(length, Uint(text.size()) - start);
  q.replace(0, copy, text, start, copy);
  if (r.below(2) == 0)
    q[r.below(length)] = Uchar(r.below(2) == 0 ? 0xFF : 'g');
  return q;
}

void release(Patharray &path)
{
  if (path.entries != nullptr)
    FREESPACE(path.entries);
  path = Patharray{};
}

// Lengths 1 .. |w| at which a prefix of w is followed in the text by two
// different symbols (the end counting as one): the branch nodes on w's path.
std::vector<Uint> branchingdepths(const std::string &text, const std::string &w)
{
  std::vector<Uint> depths;
  for (Uint d = 1; d <= w.size(); d++) {
    std::vector<int> next;
    for (Uint p : occurrences(text, w.substr(0, d)))
      next.push_back(p + d < text.size() ? text[p + d] : 256);
    std::sort(next.begin(), next.end());
    if (std::unique(next.begin(), next.end()) - next.begin() >= 2)
      depths.push_back(d);
  }
  return depths;
}

const Uchar *expectedstop(const std::string &q, Uint matched)
{
  return matched == q.size() ? nullptr : bytes(q) + matched;
}

TEST(Scan, WorkedExampleAaaa)
{
  Tree t("aaaa");
  Treelocation loc;
  std::string q = std::string("aab");
  EXPECT_EQ(scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(q), bytes(q) + 2, 0),
            bytes(q) + 2);
  EXPECT_EQ(loc.stringstart, 2u);
  EXPECT_EQ(loc.stringlength, 2u);
  EXPECT_EQ(loc.edgerest, 0u);
  EXPECT_EQ(loc.lowernode.toleaf, 0);
  EXPECT_EQ(loc.lowernode.address, t.node(8));

  q = std::string("aaaaa");
  EXPECT_EQ(scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(q), bytes(q) + 4, 0),
            bytes(q) + 4);
  EXPECT_EQ(loc.stringstart, 0u);
  EXPECT_EQ(loc.stringlength, 4u);
  EXPECT_EQ(loc.edgeparent, t.node(5));
  EXPECT_EQ(loc.edgelabel, t.at(3));
  EXPECT_EQ(loc.edgelength, 2u);
  EXPECT_EQ(loc.edgerest, 1u);
  EXPECT_EQ(loc.lowernode.toleaf, 1);
  EXPECT_EQ(loc.lowernode.address, t.leaf(0));

  q = std::string("aa");
  EXPECT_EQ(scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(q), bytes(q) + 1, 0), nullptr);
  EXPECT_EQ(loc.lowernode.address, t.node(8));
  EXPECT_EQ(loc.edgerest, 0u);

  q = std::string("b");
  EXPECT_EQ(scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(q), bytes(q), 0), bytes(q));
  EXPECT_EQ(loc.stringstart, 0u);
  EXPECT_EQ(loc.stringlength, 0u);
  EXPECT_EQ(loc.edgerest, 0u);
  EXPECT_EQ(loc.lowernode.toleaf, 0);
  EXPECT_EQ(loc.lowernode.address, t.root());
}

TEST(Scan, EdgeCases)
{
  Tree t("acgtacgt");
  Treelocation loc;
  // Empty query: the start node, null.
  std::string q = std::string("acg");
  EXPECT_EQ(scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(q) + 1, bytes(q), 0), nullptr);
  checklocation(t, loc, std::string());
  // A byte beyond every letter looks in entry 255 and finds nothing.
  q = std::string(1, 0xFF);
  EXPECT_EQ(scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(q), bytes(q), 0), bytes(q));
  checklocation(t, loc, std::string());
  // Reading to the end of the text leaves the end marker on the leaf edge,
  // whatever byte follows in the query.
  for (Uchar next : {Uchar(0), Uchar('a'), Uchar(0xFF)}) {
    q = std::string("tacgt") + char(next);
    EXPECT_EQ(scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(q), bytes(q) + 5, 0),
              bytes(q) + 5);
    EXPECT_EQ(loc.edgerest, 1u);
    checklocation(t, loc, std::string("tacgt"));
  }
  // A node whose string is a suffix: the end-marker leaf is never taken.
  for (Uchar next : {Uchar(0), Uchar('z')}) {
    q = std::string("cgt") + char(next);
    EXPECT_EQ(scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(q), bytes(q) + 3, 0),
              bytes(q) + 3);
    checklocation(t, loc, std::string("cgt"));
  }
  // A continuing scan that stays in its edge returns right + 1, not null.
  q = std::string("acgtacgt");
  scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(q), bytes(q) + 5, 0);
  ASSERT_GT(loc.edgerest, 0u);
  EXPECT_EQ(scanprefixstree(&t.stree, &loc, &loc, bytes(q) + 6, bytes(q) + 6, 0), bytes(q) + 7);
  checklocation(t, loc, std::string("acgtacg"));
}

// Every scan form against the brute force, over random texts and queries:
// from the root, from branch nodes, continuing from an earlier location,
// with path recording, with true rescan hints and with huge ones.
TEST(Scan, RandomAgainstBruteForce)
{
  Randomtext r(11);
  for (Uint round = 0; round < 600; round++) {
    Uint alphabet = std::vector<Uint>{1, 2, 4, 15}[round % 4];
    Tree t(r.make(1 + r.below(120), alphabet));
    const std::string &text = t.text;
    std::string q = randomquery(r, text, alphabet);
    const Uchar *left = bytes(q), *right = bytes(q) + q.size() - 1;
    Uint matched = longestprefix(text, q);
    SCOPED_TRACE(std::string(text.begin(), text.end()) + " / " + std::string(q.begin(), q.end()));

    Treelocation loc, pathloc;
    EXPECT_EQ(scanprefixfromnodestree(&t.stree, &loc, t.root(), left, right, 0),
              expectedstop(q, matched));
    checklocation(t, loc, q.substr(0, matched));

    // Continuing from the location of a shorter prefix gives the same.
    Treelocation part;
    Uint cut = r.below(Uint(q.size()) + 1);
    scanprefixfromnodestree(&t.stree, &part, t.root(), left, left + cut - 1, 0);
    Treelocation cont = part;
    const Uchar *stop = scanprefixstree(&t.stree, &cont, &cont, left + part.stringlength, right, 0);
    checklocation(t, cont, q.substr(0, matched));
    bool staysinedge =
        part.edgerest > 0 && cont.edgerest > 0 && cont.lowernode.address == part.lowernode.address;
    EXPECT_EQ(stop, staysinedge ? left + matched : expectedstop(q, matched));

    // Path forms locate alike and record the branch nodes passed.
    Patharray path{};
    stop =
        findprefixpathstree(&t.stree, &path, &pathloc, &part, left + part.stringlength, right, 0);
    EXPECT_EQ(pathloc.stringlength, cont.stringlength);
    EXPECT_EQ(pathloc.lowernode.address, cont.lowernode.address);
    for (Uint k = 0; k < path.count; k++) {
      const Pathentry &e = path.entries[k];
      EXPECT_EQ(e.depth, t.depth(e.node));
      EXPECT_EQ(text.compare(e.stringstart, e.depth, q, 0, e.depth), 0);
      EXPECT_TRUE(k == 0 || ischild(t, path.entries[k - 1].node, Noderef{0, e.node}));
    }
    if (path.count > 0) {
      const Uint *last = path.entries[path.count - 1].node;
      EXPECT_EQ(last, pathloc.edgerest == 0 ? pathloc.lowernode.address : pathloc.edgeparent);
    }
    // The start node when the walk starts at one, then every node entered.
    std::vector<Uint> expected, depths;
    if (part.edgerest == 0)
      expected.push_back(part.stringlength);
    for (Uint d : branchingdepths(text, q.substr(0, matched)))
      if (d > part.stringlength)
        expected.push_back(d);
    for (Uint k = 0; k < path.count; k++)
      depths.push_back(path.entries[k].depth);
    EXPECT_EQ(depths, expected);
    path.count = 0;
    findprefixpathfromnodestree(&t.stree, &path, &pathloc, t.root(), left, right, 0);
    EXPECT_EQ(pathloc.lowernode.address, loc.lowernode.address);
    depths.clear();
    for (Uint k = 0; k < path.count; k++)
      depths.push_back(path.entries[k].depth);
    EXPECT_EQ(depths, branchingdepths(text, q.substr(0, matched)));
    release(path);

    // From a branch node elsewhere: string(node) followed by the query.
    Uint elsewhere = r.below(Uint(text.size()));
    std::string other = text.substr(elsewhere, 1 + r.below(Uint(text.size()) - elsewhere));
    Treelocation fromnode;
    rescanstree(&t.stree, &fromnode, t.root(), bytes(other), bytes(other) + other.size() - 1);
    Uint *node = fromnode.edgerest == 0 ? fromnode.lowernode.address : fromnode.edgeparent;
    Uint depth = t.depth(node);
    std::string whole = text.substr(t.head(node), depth) + q;
    Uint more = longestprefix(text, whole) - depth;
    EXPECT_EQ(scanprefixfromnodestree(&t.stree, &fromnode, node, left, right, 0),
              expectedstop(q, more));
    checklocation(t, fromnode, whole.substr(0, depth + more));

    // A true rescan hint skips comparisons: corrupting the symbols it
    // skips inside edges changes nothing.
    Uint hint = r.below(matched + 1);
    std::string blind = q;
    findprefixpathfromnodestree(&t.stree, &path, &pathloc, t.root(), left, right, 0);
    for (Uint p = 1; p < hint; p++)
      blind[p] = 0xFE;
    for (Uint k = 0; k < path.count; k++)
      if (path.entries[k].depth < hint)
        blind[path.entries[k].depth] = q[path.entries[k].depth];
    release(path);
    Treelocation skipped;
    stop = scanprefixfromnodestree(&t.stree, &skipped, t.root(), bytes(blind),
                                   bytes(blind) + blind.size() - 1, hint);
    EXPECT_EQ(stop == nullptr, matched == q.size());
    EXPECT_EQ(skipped.stringlength, matched);
    EXPECT_EQ(skipped.lowernode.address, loc.lowernode.address);

    // A hint beyond everything is clamped: no read outside the query or
    // the text, and the location stays well formed.
    for (Uint huge : {Uint(q.size() + 1), Uint(0xFFFFFFFF)}) {
      scanprefixfromnodestree(&t.stree, &skipped, t.root(), left, right, huge);
      EXPECT_LE(skipped.stringlength, q.size());
      EXPECT_LE(skipped.edgerest, skipped.edgelength);
      EXPECT_TRUE(!skipped.lowernode.toleaf || skipped.edgerest >= 1);
      scanprefixstree(&t.stree, &cont, &part, left + part.stringlength, right, huge);
      EXPECT_LE(cont.stringlength, q.size());
      EXPECT_TRUE(!cont.lowernode.toleaf || cont.edgerest >= 1);
    }
  }
}

TEST(Scan, PathArrayGrowsBy128AndAppends)
{
  Tree t(std::string(300, 'a'));
  std::string q(300, 'a');
  Patharray path{};
  Treelocation loc;
  findprefixpathfromnodestree(&t.stree, &path, &loc, t.root(), bytes(q), bytes(q) + 129, 0);
  EXPECT_EQ(path.count, 130u); // nodes of depth 1 .. 130
  EXPECT_EQ(path.capacity, 256u);
  findprefixpathstree(&t.stree, &path, &loc, &loc, bytes(q) + 130, bytes(q) + 299, 0);
  EXPECT_EQ(path.count, 130u + 1 + 169); // the start node again, then 131 .. 299
  EXPECT_EQ(path.capacity, 384u);
  for (Uint k = 0; k < 130; k++)
    EXPECT_EQ(path.entries[k].depth, k + 1);
  EXPECT_EQ(path.entries[130].depth, 130u);
  EXPECT_EQ(loc.stringlength, 300u);
  EXPECT_EQ(loc.lowernode.toleaf, 1);
  FREESPACE(path.entries);
}

TEST(Linkloc, WorkedExampleAaaa)
{
  Tree t("aaaa");
  Treelocation loc;
  std::string q = std::string("aaaa");
  scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(q), bytes(q) + 3, 0);
  ASSERT_EQ(loc.edgerest, 1u);
  linklocstree(&t.stree, &loc, &loc);
  EXPECT_EQ(loc.stringstart, 1u);
  EXPECT_EQ(loc.stringlength, 3u);
  EXPECT_EQ(loc.edgerest, 0u);
  EXPECT_EQ(loc.lowernode.address, t.node(5));
  linklocstree(&t.stree, &loc, &loc);
  EXPECT_EQ(loc.stringstart, 2u);
  EXPECT_EQ(loc.stringlength, 2u);
  EXPECT_EQ(loc.edgerest, 0u);
  EXPECT_EQ(loc.lowernode.address, t.node(8));
}

TEST(Linkloc, ToTheRoot)
{
  Tree t("acag");
  Treelocation loc, moved;
  for (const char *s : {"a", "c"}) { // a depth-1 node; one symbol down a leaf edge
    std::string q = s;
    scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(q), bytes(q), 0);
    linklocstree(&t.stree, &moved, &loc);
    EXPECT_EQ(moved.stringlength, 0u);
    EXPECT_EQ(moved.edgerest, 0u);
    EXPECT_EQ(moved.lowernode.address, t.root());
  }
}

// Repeated moves from random locations: every step is the location of
// the string without its first symbol, the root comes after exactly
// stringlength steps, and in-place moves agree with two records.
TEST(Linkloc, RandomMovesReachTheRoot)
{
  Randomtext r(23);
  for (Uint round = 0; round < 400; round++) {
    Uint alphabet = std::vector<Uint>{1, 2, 4, 15}[round % 4];
    Tree t(r.make(1 + r.below(150), alphabet));
    Uint start = r.below(Uint(t.text.size()));
    std::string w = t.text.substr(start, 1 + r.below(Uint(t.text.size()) - start));
    Treelocation loc, copy;
    if (r.below(2) == 0)
      scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(w), bytes(w) + w.size() - 1, 0);
    else
      rescanstree(&t.stree, &loc, t.root(), bytes(w), bytes(w) + w.size() - 1);
    checklocation(t, loc, w);
    for (Uint step = 1; step <= w.size(); step++) {
      linklocstree(&t.stree, &copy, &loc);
      linklocstree(&t.stree, &loc, &loc);
      checklocation(t, loc, w.substr(step));
      EXPECT_EQ(copy.stringlength, loc.stringlength);
      EXPECT_EQ(copy.stringstart, loc.stringstart);
      EXPECT_EQ(copy.edgerest, loc.edgerest);
      EXPECT_EQ(copy.lowernode.address, loc.lowernode.address);
      if (::testing::Test::HasFatalFailure())
        return;
    }
    EXPECT_EQ(loc.lowernode.address, t.root());
  }
}

// A rescan from a branch node over a string that continues it.
TEST(Rescan, FromNodes)
{
  Randomtext r(31);
  for (Uint round = 0; round < 300; round++) {
    Tree t(r.make(2 + r.below(100), 1 + round % 4));
    Uint start = r.below(Uint(t.text.size()));
    std::string w = t.text.substr(start);
    Treelocation loc;
    scanprefixfromnodestree(&t.stree, &loc, t.root(), bytes(w), bytes(w) + r.below(Uint(w.size())),
                            0);
    Uint *node = loc.edgerest == 0 ? loc.lowernode.address : loc.edgeparent;
    Uint depth = t.depth(node);
    Uint more = r.below(Uint(w.size()) - depth + 1);
    rescanstree(&t.stree, &loc, node, bytes(w) + depth, bytes(w) + depth + more - 1);
    checklocation(t, loc, w.substr(0, depth + more));
  }
}

} // namespace
