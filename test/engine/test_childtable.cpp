// The child table against the child lists it is built from, and the
// match scan searching with it against the brute force.
#include "brute.h"
#include "oracle.h"

#include <gtest/gtest.h>

namespace {

// A built child table, released with the object; its entries in a
// block of the space manager or, with own, in the test's memory.
struct Table {
  Childtable table{};
  std::vector<char> space;
  explicit Table(const Tree &t, bool own = false)
  {
    if (own)
      space.resize(childtablebytesstree(&t.stree));
    buildchildtablestree(&table, &t.stree, own ? space.data() : nullptr);
  }
  ~Table()
  {
    freechildtablestree(&table);
  }
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;
};

struct Nodecheck {
  const Tree *tree;
  const Childtable *table;
  Uint nodes;
};

// Every child of the node but the end-marker leaf is in its slot, with a
// position where the child's string occurs, or flagged as other; every
// other slot is empty.
Sint checkentry(const Suffixtree *stree, Uint *btptr, Uint depth, Uint, void *info)
{
  Nodecheck *check = static_cast<Nodecheck *>(info);
  const std::string &text = check->tree->text;
  const Childentry *e = childentrystree(check->table, Uint(btptr - stree->brancharray));
  bool other = false;
  Uint filled = 0;
  for (Uint ref : oracle::children(*stree, btptr, 300)) {
    Uint head =
        isleafreference(ref) ? referencenumber(ref) : oracle::nodeinfo(*stree, ref).headposition;
    if (isleafreference(ref) && head + depth == text.size())
      continue;
    Uint slot = check->table->slotof[Uchar(text[head + depth])];
    if (slot == NOCHILDSLOT) {
      other = true;
      continue;
    }
    filled |= 1u << slot;
    EXPECT_EQ(e->refs[slot] & ~CHILDOTHERBIT, ref);
    Uint length =
        isleafreference(ref) ? Uint(text.size()) - head : oracle::nodeinfo(*stree, ref).depth;
    Uint at = e->heads[slot];
    EXPECT_EQ(text.compare(at, length, text, head, length), 0) << "slot " << slot;
  }
  EXPECT_EQ((e->refs[0] & CHILDOTHERBIT) != 0, other);
  for (Uint slot = 0; slot < CHILDSLOTS; slot++)
    if ((filled & (1u << slot)) == 0) {
      EXPECT_EQ(e->refs[slot] & ~CHILDOTHERBIT, 0u) << "slot " << slot;
    }
  check->nodes++;
  return 0;
}

// Texts over 1 to 15 symbols, some with more bytes than slots, and the
// pathological ones.
TEST(Childtable, AgreesWithTheChildLists)
{
  Randomtext r(808);
  std::vector<std::string> texts = oracle::pathologicaltexts();
  for (Uint round = 0; round < 200; round++)
    texts.push_back(r.make(1 + r.below(400), std::vector<Uint>{1, 2, 4, 5, 15}[round % 5]));
  for (const std::string &text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    Tree t(text);
    Uint before = liveblocks();
    {
      bool own = (&text - texts.data()) % 2 == 1; // every other one in the test's memory
      Table table(t, own);
      EXPECT_GE(table.table.bytes, (t.stree.branchwordsused / SMALLWORDS + 1) * sizeof(Childentry));
      if (own) {
        EXPECT_EQ(liveblocks(), before);
        EXPECT_GE(reinterpret_cast<char *>(table.table.entries), table.space.data());
        EXPECT_LE(reinterpret_cast<char *>(table.table.entries + 1 +
                                           t.stree.branchwordsused / SMALLWORDS),
                  table.space.data() + table.space.size());
      }
      Nodecheck check{&t, &table.table, 0};
      overallstree(&t.stree, 0, checkentry, &check);
      EXPECT_GE(check.nodes, 1u);
    }
    EXPECT_EQ(liveblocks(), before);
  }
}

// All rows of a scan with options.
std::vector<Match> scanrows(const Tree &t, const std::string &query, Uint minlength, bool mum,
                            const Scanoptions *options)
{
  Matchscan scan;
  startmatchscan(&scan, &t.stree, bytes(query), Uint(query.size()), minlength, mum, options);
  std::vector<Match> rows;
  Match m;
  while (nextmatchscan(&scan, &m))
    rows.push_back(m);
  endmatchscan(&scan);
  return rows;
}

// With the table the scan gives the brute force's rows in its order:
// one walk, interleaved walks and threads; alphabets of 5 and 15 symbols
// leave some children to the list walk, queries hold bytes the text lacks.
TEST(Childtable, ScanAgreesWithBruteForce)
{
  Randomtext r(909);
  for (Uint round = 0; round < 600; round++) {
    Case c = randomcase(r, round);
    if (round % 3 == 0) // a fifth symbol, rarer than the others, as n in a genome
      for (Uint k = r.below(4); k > 0; k--)
        c.text[r.below(Uint(c.text.size()))] = 'n';
    const Uint minlengths[] = {1, c.minlength, 2 * c.minlength};
    c.minlength = minlengths[round % 3];
    Tree t(c.text);
    Table table(t);
    for (bool mum : {false, true}) {
      std::vector<Match> all = mum ? brutemumcandidates(c.text, c.query, c.minlength)
                                   : brutemaxmatches(c.text, c.query, c.minlength);
      for (Uint threads : {1u, 3u})
        for (Uint walks : {1u, 2u, 8u}) {
          SCOPED_TRACE(c.text.substr(0, 80) + " / " + c.query.substr(0, 80) + " / " +
                       std::to_string(c.minlength) + (mum ? " mum" : " max") + " threads " +
                       std::to_string(threads) + " walks " + std::to_string(walks));
          Scanoptions options{threads, 1 + round % 3 * 10, 0, walks, &table.table};
          ASSERT_EQ(scanrows(t, c.query, c.minlength, mum, &options), all);
        }
    }
  }
}

// A genome-sized case: the rows with the table are those without it.
TEST(Childtable, LongQueryAgreesWithTheListWalk)
{
  Randomtext r(1010);
  std::string text = r.make(300000, 4);
  for (Uint k = 0; k < 300; k++)
    text[r.below(Uint(text.size()))] = 'n';
  std::string query = r.make(200000, 4);
  for (Uint k = 0; k < 200; k++) {
    Uint from = r.below(Uint(text.size()) - 500), to = r.below(Uint(query.size()) - 500);
    query.replace(to, 20 + r.below(400), text, from, 20 + r.below(400));
  }
  query.resize(200000);
  Tree t(text);
  Table table(t);
  for (bool mum : {false, true}) {
    Scanoptions lists{1, 0, 0, 8, nullptr};
    std::vector<Match> expected = scanrows(t, query, 12, mum, &lists);
    ASSERT_GT(expected.size(), 100u);
    for (Uint threads : {1u, 4u})
      for (Uint walks : {1u, 8u}) {
        Scanoptions options{threads, 1000, 0, walks, &table.table};
        EXPECT_EQ(scanrows(t, query, 12, mum, &options), expected)
            << threads << " threads " << walks << " walks";
      }
  }
}

} // namespace
