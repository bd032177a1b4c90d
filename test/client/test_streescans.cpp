// The match searches against the brute-force oracle, row for row, and the life of the
// engine blocks of maxmatch scans that end early or run side by side.
#include "pgclient.h"

#include "../engine/brute.h"

#include <algorithm>
#include <sstream>

namespace {

// The brute force's rows in SQL form: 1-based positions.
std::vector<Row> sqlrows(const std::vector<Match> &matches)
{
  // The oracle counts positions from 0, so a match of length 3 at text 0 and query 4 becomes the
  // row (3, 1, 5).
  std::vector<Row> rows;
  for (const Match &m : matches)
    rows.emplace_back(int(m.length), int(m.textposition + 1), int(m.queryposition + 1));
  return rows;
}

TEST(StreeScans, AllThreeFunctionsAgreeWithABruteForceOracle)
{
  Client client;
  std::mt19937 rng(2024);
  const std::vector<std::string> alphabets = {"ac", "acgt", "acgtn"};
  // The alphabet repeats every three rounds and the mode every two, so 300 rounds run each of the
  // six pairings 50 times.
  for (int round = 0; round < 300; round++) {
    const std::string &letters = alphabets[std::size_t(round) % alphabets.size()];
    std::string t = randomsequence(rng, 1 + rng() % 60, letters);
    std::string q = randomsequence(rng, 1 + rng() % 30, letters);
    // Every seventh round the query is a suffix of the text, which guarantees a match running to
    // the end of both. The offset stays below the text's size, so the query has at least one
    // character.
    if (round % 7 == 0)
      q = t.substr(rng() % t.size());
    bool mum = round % 2 == 1;
    int minlength = int(rng() % 6);
    // A minimum length of 0 stands for the whole query: for a query of 12 characters the oracle is
    // asked for matches of 12 or more. The SQL calls still receive the 0 itself.
    Uint effective = minlength == 0 ? Uint(q.size()) : Uint(minlength);
    std::vector<Row> expected = sqlrows(mum ? brutemumcandidates(t, q, effective)
                                            : brutemaxmatches(t, q, effective));
    std::vector<Param> args = {{t, 0, false},
                               {q, 0, false},
                               {mum ? "true" : "false", 0, false},
                               {std::to_string(minlength), 0, false}};
    std::vector<Row> rows0 =
        rowsof(client.ok("SELECT * FROM maxmatch0(stree_build($1), $2, $3, $4)", args).get());
    std::vector<Row> rows = rowsof(
        client.ok("SELECT (m).* FROM (SELECT maxmatch(stree_build($1), $2, $3, $4) AS m) s", args)
            .get());
    std::string count =
        client.value("SELECT maxmatchcount(stree_build($1), $2, $3, $4, false)", args);
    // With true as the last argument the count ends at the first match, so it is 0 or 1, while the
    // call above counts them all.
    std::string first =
        client.value("SELECT maxmatchcount(stree_build($1), $2, $3, $4, true)", args);
    std::ostringstream where;
    where << "text " << t << " query " << q << " mum " << mum << " minlength " << minlength;
    EXPECT_EQ(rows, rows0) << where.str();
    EXPECT_EQ(count, std::to_string(rows0.size())) << where.str();
    EXPECT_EQ(first, rows0.empty() ? "0" : "1") << where.str();
    // Rows are compared in sequence, so the search must also return them in the oracle's order: by
    // query position, then by suffix order of the text position.
    EXPECT_EQ(rows0, expected) << where.str();
  }
}

TEST(StreeScans, RepeatedLimitOneLeavesNoEngineBlocks)
{
  Client client;
  std::mt19937 rng(5);
  client.ok("CREATE TEMP TABLE trees AS SELECT stree_build($1) AS tree",
            {{randomsequence(rng, 20000), 0, false}});
  std::string query = randomsequence(rng, 5000);
  client.ok("SET client_min_messages = debug1");
  // Drops notices gathered so far, so that those counted below come from the loop alone.
  client.takenotices();
  for (int i = 0; i < 300; i++) {
    const char *mum = i % 3 == 0 ? "true" : "false";
    client.ok(std::string("SELECT maxmatch(tree, $1, ") + mum + ", 6) FROM trees LIMIT 1",
              {{query, 0, false}});
  }
  client.ok("RESET client_min_messages");
  std::vector<std::string> notices = client.takenotices();
  // One notice per statement is expected, so a scan that ended without its report, or any
  // additional message, changes the count.
  ASSERT_EQ(notices.size(), 300u);
  for (const std::string &n : notices)
    EXPECT_NE(n.find("remain live"), std::string::npos) << n;
  // Earlier notices only have to carry a count of live blocks; the last one has to show that the
  // count came back to 0.
  EXPECT_NE(notices.back().find(", 0 remain live"), std::string::npos) << notices.back();
  EXPECT_EQ(liveengineblocks(client), 0);
}

TEST(StreeScans, ScansInOneStatementKeepTheirOwnBlocks)
{
  Client client;
  std::mt19937 rng(6);
  std::string text = randomsequence(rng, 4000);
  // The two copied stretches guarantee long matches, and the random 500 characters between them
  // separate the copies.
  std::string query = text.substr(100, 1500) + randomsequence(rng, 500) + text.substr(2000, 1000);
  client.ok("CREATE TEMP TABLE trees AS SELECT stree_build($1) AS tree", {{text, 0, false}});
  // Every outer row opens a further scan that LIMIT ends after one row;
  // the outer scan must go on unharmed, and so must a second open scan.
  std::string expected =
      client.value("SELECT string_agg(row(l, r, q)::text, ' ' ORDER BY o) FROM trees, "
                   "maxmatch0(tree, $1, false, 5) WITH ORDINALITY AS m(l, r, q, o)",
                   {{query, 0, false}});
  // Both scans in the inner select list advance together, so each row pairs the same match from m
  // and n. The third scan asks for half of m's length plus one: 3 for a match of 5, 5 for a match
  // of 9. That never exceeds m's own length, so at least one match qualifies.
  Result r = client.ok(
      "SELECT string_agg(m::text, ' '), string_agg(n::text, ' '), sum(inner1), count(*) FROM ("
      "  SELECT m, n, (SELECT count(*) FROM (SELECT maxmatch(tree, $1, false, (m).length / 2 + 1)"
      "                                      LIMIT 1) AS s) AS inner1"
      "  FROM (SELECT tree, maxmatch(tree, $1, false, 5) AS m, maxmatch(tree, $1, false, 5) AS n"
      "        FROM trees) AS y) AS x",
      {{query, 0, false}});
  EXPECT_EQ(expected, PQgetvalue(r.get(), 0, 0));
  EXPECT_EQ(expected, PQgetvalue(r.get(), 0, 1));
  // Each inner scan yields exactly one row under its LIMIT, so the sum of their counts equals the
  // number of outer rows.
  EXPECT_STREQ(PQgetvalue(r.get(), 0, 2), PQgetvalue(r.get(), 0, 3));
  EXPECT_EQ(liveengineblocks(client), 0);
}

} // namespace
