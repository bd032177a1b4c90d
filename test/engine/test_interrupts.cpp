// Every long engine loop counts its work and calls the interrupt check
// after at most INTERRUPTWORK units, whatever the sizes of text and query.
// A counting handler notes the items the test's callbacks saw (leaves,
// nodes, matches, heads, symbols) at every check: each item costs at
// least one unit, so no more than INTERRUPTWORK items may pass between
// two checks; loops without callbacks show a lower bound on their checks.
#include "brute.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace {

// Items seen by the callbacks of the running case, and what the
// counting interrupt handler observed.
Uint items = 0;
Uint checks = 0;
Uint itemsatlastcheck = 0;
Uint largestgap = 0;

void countingcheck()
{
  checks++;
  largestgap = std::max(largestgap, items - itemsatlastcheck);
  itemsatlastcheck = items;
}

Sint countleaf(Uint, Uint *, void *)
{
  items++;
  return 0;
}
bool countbranch1(Uint *, void *)
{
  items++;
  return true;
}
Sint countbranch2(Uint *, void *)
{
  return 0;
}
Sint countmatch(void *, Uint, Uint, Uint, Uint)
{
  items++;
  return 0;
}
Sint countnode(const Suffixtree *, Uint *, Uint, Uint, void *)
{
  items++;
  return 0;
}
Sint counthead(Suffixtree *, Uint, void *)
{
  items++;
  return 0;
}
Sint countsymbol(Uint, void *)
{
  items++;
  return 0;
}

// One loop under test: body runs it; at least minchecks checks must
// follow from the work it is known to do.
struct Loopcase {
  const char *name;
  std::function<void()> body;
  Uint minchecks;
};

std::string randomdna(Uint n, Uint seed)
{
  std::mt19937 rng(seed);
  return oracle::randomtext(rng, n, 4);
}

TEST(Interrupts, EveryLoopChecksAfterBoundedWork)
{
  // A query of 2,000 bases against its own text has millions of maximal
  // matches of length 1, found in walks far shorter than INTERRUPTWORK
  // steps each.
  std::string small = randomdna(2000, 1);
  Tree smalltree(small);
  std::string text = randomdna(300000, 2);
  Tree tree(text, true);
  Tree chain(std::string(3 * INTERRUPTWORK, 'a'));
  Noderef root{0, tree.root()};
  Uint *deepest = chain.node(LARGEWORDS); // a^(n-1), first small node of the chain

  std::vector<Loopcase> cases = {
      {"depth-first traversal",
       [&] {
         depthfirststree(&tree.stree, &root, countleaf, countbranch1, countbranch2, nullptr,
                         nullptr, nullptr);
       },
       Uint(text.size() / INTERRUPTWORK)},
      {"maximal matches, short query",
       [&] {
         findmaxmatches(&smalltree.stree, 1, countmatch, nullptr, bytes(small), Uint(small.size()),
                        0);
       },
       8},
      {"MUM candidates, query matching to its end",
       [&] {
         findmumcandidates(&tree.stree, 20, countmatch, nullptr, bytes(text), Uint(text.size()), 0);
       },
       Uint(text.size() / INTERRUPTWORK)},
      {"one prefix scan along a long edge",
       [&] {
         Treelocation loc;
         scanprefixfromnodestree(&tree.stree, &loc, tree.root(), bytes(text),
                                 bytes(text) + text.size() - 1, 0);
       },
       Uint(text.size() / INTERRUPTWORK)},
      {"storage-order overview inside a chain",
       [&] { overallstree(&chain.stree, 0, countnode, nullptr); }, 2},
      {"overview of maximal nodes", [&] { overmaximalstree(&tree.stree, countnode, nullptr); }, 1},
      {"child table",
       [&] {
         Childtable table;
         buildchildtablestree(&table, &tree.stree, nullptr);
         freechildtablestree(&table);
       },
       Uint(text.size() / INTERRUPTWORK) + 2},
      {"leaf counts",
       [&] {
         addleafcountsstree(&tree.stree);
         FREESPACE(tree.stree.leafcounts);
       },
       Uint(text.size() / INTERRUPTWORK)},
      {"path of a deep node", [&] { showpathstree(&chain.stree, deepest, countsymbol, nullptr); },
       2},
      {"construction with the side index",
       [&] {
         Suffixtree st{};
         constructwithstree(&st, bytes(text), Uint(text.size()),
                            {.childfinding = Childfinding::index});
         freestree(&st);
       },
       Uint(text.size() / INTERRUPTWORK)},
      {"construction with the side index, long repeat",
       [&] {
         std::string twice = text + text;
         Suffixtree st{};
         constructwithstree(&st, bytes(twice), Uint(twice.size()),
                            {.childfinding = Childfinding::index});
         freestree(&st);
       },
       Uint(2 * text.size() / INTERRUPTWORK)},
      {"construction walking child lists",
       [&] {
         Suffixtree st{};
         constructheadstree(&st, bytes(text), Uint(text.size()), counthead, nullptr);
         freestree(&st);
       },
       Uint(text.size() / INTERRUPTWORK)},
      {"construction walking child lists, long repeat",
       [&] {
         std::string twice = text + text;
         Suffixtree st{};
         constructheadstree(&st, bytes(twice), Uint(twice.size()), counthead, nullptr);
         freestree(&st);
       },
       Uint(2 * text.size() / INTERRUPTWORK)},
      {"alignment of a long gap",
       [&] {
         // 2,000 bases each side, every tenth changed: 2,001 band rows of 201 cells.
         std::string reference = text.substr(0, 2040);
         for (char &c : reference)
           c = "acgt"[c - 'a'];
         std::string query = reference;
         for (Uint k = 20; k < 2020; k += 10)
           query[k] = query[k] == 'a' ? 'c' : 'a';
         Anchor anchors[2] = {{0, 0, 20}, {2020, 2020, 20}};
         Uint members[2] = {0, 1};
         Alignoptions options{2000, 100};
         Alignmentset set{};
         alignchainstree(bytes(reference), 2040, bytes(query), 2040, false, anchors, members, 2,
                         &options, &set);
         EXPECT_EQ(set.count, 1u);
         freealignmentsstree(&set);
       },
       Uint(2001 * 201 / INTERRUPTWORK)},
  };
  Interrupthandler previous = setinterrupthandler(countingcheck);
  for (const Loopcase &c : cases) {
    engineworkdone = 0;
    items = checks = itemsatlastcheck = largestgap = 0;
    c.body();
    countingcheck(); // the items after the last check form a gap too
    EXPECT_LE(largestgap, INTERRUPTWORK) << c.name;
    EXPECT_GE(checks - 1, c.minchecks) << c.name << " (" << items << " items)";
  }
  setinterrupthandler(previous);
}

} // namespace
