// Genome scale: the tree of a Klebsiella assembly built and stored in SQL,
// searched with a second assembly in both modes; the three functions
// agree with each other and with the engine run in this process.
#include "pgclient.h"

#include "suffixtree.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The directory comes from SEQMORA_DATA, or /tmp/seqmora-data when that is unset. A file that
// cannot be opened yields an empty string, not an error, so the caller has to check the size.
std::string readsequence(const std::string &name)
{
  const char *dir = std::getenv("SEQMORA_DATA");
  std::ifstream in(std::string(dir == nullptr ? "/tmp/seqmora-data" : dir) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Callback handed to the engine by enginematches, with info pointing at its vector of rows. The
// engine counts positions from 0 and SQL from 1, so a match at text position 0 is stored as 1 and
// compares equal to the server's row.
Sint collectrow(void *info, Uint length, Uint textposition, Uint, Uint queryposition)
{
  static_cast<std::vector<Row> *>(info)->emplace_back(int(length), int(textposition + 1),
                                                      int(queryposition + 1));
  return 0;
}

// The engine's own matches, in its order.
std::vector<Row> enginematches(const Suffixtree *stree, const std::string &query, bool mum,
                               Uint minlength)
{
  std::vector<Row> rows;
  (mum ? findmumcandidates : findmaxmatches)(stree, minlength, collectrow, &rows,
                                             reinterpret_cast<const Uchar *>(query.data()),
                                             Uint(query.size()), 0);
  return rows;
}

TEST(StreeGenome, KlebsiellaAssembliesInBothModes)
{
  std::string reference = readsequence("kleb1.seq");
  std::string query = readsequence("kleb2.seq");
  // Missing data reads as an empty string, so this bound stops the test here with a hint instead
  // of comparing empty results later.
  ASSERT_GT(reference.size(), 1'000'000u) << "run scripts/data.sh's seqmora_data first";
  ASSERT_GT(query.size(), 1'000'000u);

  Client client;
  client.ok("CREATE TEMP TABLE assemblies (name text, seq text)");
  client.ok("INSERT INTO assemblies VALUES ('reference', $1), ('query', $2)",
            {{reference, 0, false}, {query, 0, false}});
  client.ok("CREATE TEMP TABLE trees AS SELECT stree_build(seq) AS tree FROM assemblies "
            "WHERE name = 'reference'");
  EXPECT_EQ(client.value("SELECT stree_text(tree) = seq FROM trees, assemblies "
                         "WHERE name = 'reference'"),
            "t");

  Suffixtree stree;
  ASSERT_EQ(constructstree(&stree, reinterpret_cast<const Uchar *>(reference.data()),
                           Uint(reference.size())),
            0);
  for (bool mum : {false, true}) {
    std::string from = "FROM trees, assemblies WHERE name = 'query'";
    std::string args = std::string("tree, seq, ") + (mum ? "true" : "false") + ", 20";
    // maxmatch0 runs in the FROM clause, while maxmatch below runs in the select list, so the two
    // ways of returning rows are both held against the engine.
    std::vector<Row> rows0 =
        rowsof(client
                   .ok("SELECT m.* FROM trees, assemblies, LATERAL maxmatch0(" + args +
                       ") AS m WHERE name = 'query'")
                   .get());
    std::vector<Row> rows =
        rowsof(client.ok("SELECT (m).* FROM (SELECT maxmatch(" + args + ") AS m " + from + ") AS s")
                   .get());
    std::string count = client.value("SELECT maxmatchcount(" + args + ", false) " + from);
    std::vector<Row> engine = enginematches(&stree, query, mum, 20);
    // Without this floor, the comparisons below would also pass if every search found nothing.
    EXPECT_GT(engine.size(), 100u) << "mum " << mum;
    EXPECT_EQ(count, std::to_string(engine.size())) << "mum " << mum;
    // Vector equality covers the order of the rows as well as their values. Comparing inside
    // EXPECT_TRUE keeps a failure's output to the row count instead of printing whole vectors.
    EXPECT_TRUE(rows0 == engine) << "mum " << mum << ": " << rows0.size() << " rows";
    EXPECT_TRUE(rows == engine) << "mum " << mum << ": " << rows.size() << " rows";
  }
  freestree(&stree);
  EXPECT_EQ(liveengineblocks(client), 0);
}

} // namespace
