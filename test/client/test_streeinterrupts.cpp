// Cancel requests and statement_timeout stop long builds and searches
// within two seconds and leave no engine block behind; progress reports
// come as notices; match counts never wrap.
#include "pgclient.h"

#include "../engine/livethreads.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

constexpr double PATIENCE = 2.0;        // seconds from the request to the error
constexpr double WAITFORTHREADS = 60.0; // seconds for a search's threads to start

// A condition of expectcancelled: delay seconds have passed.
std::function<bool(double)> after(double delay)
{
  return [delay](double seconds) { return seconds >= delay; };
}

class StreeInterrupts : public ::testing::Test {
protected:
  // Starts sql, cancels it once started(seconds since it was sent) holds
  // and expects it to end with 57014 within PATIENCE seconds of the
  // request. A statement that ends before started holds is cancelled
  // then, too late, and fails the test.
  void expectcancelled(const std::string &sql, const std::vector<Param> &params,
                       const std::function<bool(double)> &started)
  {
    std::vector<const char *> values;
    std::vector<int> lengths;
    for (const Param &p : params) {
      values.push_back(p.value.data());
      lengths.push_back(int(p.value.size()));
    }
    ASSERT_EQ(PQsendQueryParams(client.conn(), sql.c_str(), int(params.size()), nullptr,
                                values.data(), lengths.data(), nullptr, 0),
              1);
    Clock::time_point sent = Clock::now();
    while (!started(secondssince(sent)) && PQconsumeInput(client.conn()) == 1 &&
           PQisBusy(client.conn()) == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Clock::time_point requested = Clock::now();
    PGcancel *cancel = PQgetCancel(client.conn());
    char error[256];
    ASSERT_EQ(PQcancel(cancel, error, sizeof error), 1) << error;
    PQfreeCancel(cancel);
    expectfailure(requested, sql);
  }

  // Expects the running statement to fail with 57014 within PATIENCE
  // seconds of since.
  void expectfailure(Clock::time_point since, const std::string &sql)
  {
    std::string state;
    while (PGresult *r = PQgetResult(client.conn())) {
      if (state.empty())
        state = sqlstate(r);
      PQclear(r);
    }
    double seconds = secondssince(since);
    EXPECT_EQ(state, "57014") << sql.substr(0, 120);
    EXPECT_LT(seconds, PATIENCE) << sql.substr(0, 120);
    std::printf("cancel took %.3f s: %s\n", seconds, sql.substr(0, 100).c_str());
  }

  Client client;
  std::mt19937 rng{77};
};

TEST_F(StreeInterrupts, CancelStopsALongBuild)
{
  std::string text = randomsequence(rng, 10'000'000);
  expectcancelled("SELECT stree_build($1) IS NOT NULL", {{text, 0, false}}, after(0.5));
  EXPECT_EQ(liveengineblocks(client), 0);
}

TEST_F(StreeInterrupts, StatementTimeoutStopsALongBuild)
{
  std::string text = randomsequence(rng, 10'000'000);
  client.ok("SET statement_timeout = '700ms'");
  Clock::time_point start = Clock::now();
  Result r = client.run("SELECT stree_build($1) IS NOT NULL", {{text, 0, false}});
  EXPECT_EQ(sqlstate(r.get()), "57014");
  EXPECT_LT(secondssince(start), 0.7 + PATIENCE);
  client.ok("RESET statement_timeout");
  EXPECT_EQ(liveengineblocks(client), 0);
}

// A 5 Mbp query against the tree of a 5 Mbp text has hundreds of
// millions of maximal matches of 8 or more characters.
class StreeLongSearch : public StreeInterrupts {
protected:
  void SetUp() override
  {
    client.ok("CREATE TEMP TABLE trees AS SELECT stree_build($1) AS tree",
              {{randomsequence(rng, 5'000'000), 0, false}});
    query = randomsequence(rng, 5'000'000);
  }
  std::string query;
};

TEST_F(StreeLongSearch, CancelStopsEverySearch)
{
  for (const char *sql :
       {"SELECT maxmatchcount(tree, $1, false, 8, false) FROM trees",
        "SELECT count(*) FROM trees, maxmatch0(tree, $1, false, 8)",
        "SELECT count(*) FROM trees, maxmatch(tree, $1, false, 8)",
        "SELECT count(m) FROM (SELECT maxmatch(tree, $1, false, 8) AS m FROM trees) AS s"})
    expectcancelled(sql, {{query, 0, false}}, after(1.0));
  EXPECT_EQ(liveengineblocks(client), 0);
}

TEST_F(StreeLongSearch, StatementTimeoutStopsASearch)
{
  client.ok("SET statement_timeout = '1s'");
  for (const char *sql :
       {"SELECT maxmatchcount(tree, $1, false, 8, false) FROM trees",
        "SELECT count(m) FROM (SELECT maxmatch(tree, $1, false, 8) AS m FROM trees) AS s"}) {
    Clock::time_point start = Clock::now();
    Result r = client.run(sql, {{query, 0, false}});
    EXPECT_EQ(sqlstate(r.get()), "57014") << sql;
    EXPECT_LT(secondssince(start), 1.0 + PATIENCE) << sql;
  }
  client.ok("RESET statement_timeout");
  EXPECT_EQ(liveengineblocks(client), 0);
}

// The reproducer of a search that never checked for interrupts: a
// 48,000-base query against its own tree has some 1.7 billion maximal
// matches of length 1, found in walks shorter than 65,536 steps each.
// MUM candidates take a query as long as 400 copies of the sequence.
TEST_F(StreeInterrupts, StatementTimeoutStopsEverySearchMode)
{
  client.ok("SELECT setseed(0.25)");
  client.ok(
      "CREATE TEMP TABLE r2 AS SELECT string_agg(substr('acgt', 1 + floor(random() * 4)::int, "
      "1), '') AS s FROM generate_series(1, 48000)");
  client.ok("CREATE TEMP TABLE t2 AS SELECT s::stree AS tree, s, repeat(s, 400) AS q FROM r2");
  // One walk, as the reproducer ran: threads end the MUM searches within
  // the second; their own cancel is tested with StreeThreadedSearch.
  client.ok("SET seqmora.search_threads = 1");
  client.ok("SET statement_timeout = '1s'");
  for (const char *sql :
       {"SELECT maxmatchcount(tree, s, false, 1, false) FROM t2",
        "SELECT count(*) FROM t2, maxmatch0(tree, s, false, 1)",
        "SELECT count(*) FROM t2, maxmatch(tree, s, false, 1)",
        "SELECT count(m) FROM (SELECT maxmatch(tree, s, false, 1) AS m FROM t2) AS x",
        "SELECT maxmatchcount(tree, q, true, 1, false) FROM t2",
        "SELECT count(*) FROM t2, maxmatch0(tree, q, true, 1)",
        "SELECT count(*) FROM t2, maxmatch(tree, q, true, 1)",
        "SELECT count(m) FROM (SELECT maxmatch(tree, q, true, 1) AS m FROM t2) AS x"}) {
    Clock::time_point start = Clock::now();
    Result r = client.run(sql);
    double seconds = secondssince(start);
    EXPECT_EQ(sqlstate(r.get()), "57014") << sql;
    EXPECT_LT(seconds, 1.0 + 4.0) << sql;
    std::printf("# %.3f s past the timeout: %s\n", seconds - 1.0, sql);
  }
  client.ok("RESET statement_timeout");
  client.ok("RESET seqmora.search_threads");
  EXPECT_EQ(liveengineblocks(client), 0);
}

// Threads of the backend process, those that were joined and are
// exiting left out, or -1 when the server is not local.
int backendthreads(Client &client)
{
  return livethreads(std::to_string(PQbackendPID(client.conn())));
}

// Searches with eight threads: few rows of 20 or more, many of 8.
class StreeThreadedSearch : public StreeLongSearch {
protected:
  void SetUp() override
  {
    StreeLongSearch::SetUp();
    client.ok("SET max_parallel_workers_per_gather = 7");
    client.ok("SET seqmora.search_threads = 8");
    if (backendthreads(client) < 0)
      GTEST_SKIP() << "needs the backend's process on this machine";
  }
};

TEST_F(StreeThreadedSearch, CancelEndsItQuicklyAndLeavesNoThread)
{
  for (const char *sql :
       {"SELECT maxmatchcount(tree, $1 || $1 || $1 || $1, false, 20, false) FROM trees",
        "SELECT maxmatchcount(tree, $1, false, 8, false) FROM trees",
        "SELECT count(*) FROM trees, maxmatch0(tree, $1, true, 8)",
        "SELECT count(m) FROM (SELECT maxmatch(tree, $1, false, 8) AS m FROM trees) AS s",
        "SELECT count(*) FROM trees, stree_matches(tree, $1, 'maxmatch', 'both', 8)",
        "SELECT count(*) FROM trees, stree_matches(tree, $1 || $1 || $1 || $1, 'mum', 'both', 20)",
        "SELECT count(m) FROM (SELECT stree_matches(tree, $1, 'maxmatch', 'forward', 8, false) "
        "AS m FROM trees) AS s"}) {
    // Once its threads run: a search that ends within a second on an
    // idle machine may be over before a fixed delay.
    expectcancelled(sql, {{query, 0, false}}, [this](double seconds) {
      return backendthreads(client) > 1 || seconds > WAITFORTHREADS;
    });
    EXPECT_EQ(backendthreads(client), 1) << sql;
  }
  EXPECT_EQ(liveengineblocks(client), 0);
}

TEST_F(StreeThreadedSearch, AnErrorOrLimitLeavesNoThread)
{
  // The value-per-call scans in the select list, rows of hundreds of
  // millions.
  for (const char *scan :
       {"maxmatch(tree, $1, false, 8)", "stree_matches(tree, $1, 'maxmatch', 'both', 8)",
        "stree_matches(tree, $1, 'maxmatch', 'reverse', 8, false)"}) {
    Result r = client.run(std::string("SELECT 1 / ((m).length - (m).length) FROM (SELECT ") + scan +
                              " AS m FROM trees) AS s",
                          {{query, 0, false}});
    EXPECT_EQ(sqlstate(r.get()), "22012") << scan;
    EXPECT_EQ(backendthreads(client), 1) << scan;
    // LIMIT ends the scan after its first row: far sooner than all its
    // rows would take.
    Clock::time_point start = Clock::now();
    EXPECT_EQ(
        PQntuples(
            client.ok(std::string("SELECT ") + scan + " FROM trees LIMIT 1", {{query, 0, false}})
                .get()),
        1)
        << scan;
    EXPECT_LT(secondssince(start), 5.0) << scan;
    EXPECT_EQ(backendthreads(client), 1) << scan;
  }
  // An error between two rows of a materialised search, while its
  // threads are parked: the tuple store outgrows temp_file_limit.
  client.ok("SET work_mem = '64kB'");
  client.ok("SET temp_file_limit = '1MB'");
  Result r =
      client.run("SELECT count(*) FROM trees, maxmatch0(tree, $1, false, 8)", {{query, 0, false}});
  EXPECT_EQ(sqlstate(r.get()), "53400");
  EXPECT_EQ(backendthreads(client), 1);
  client.ok("RESET temp_file_limit");
  client.ok("RESET work_mem");
  EXPECT_EQ(liveengineblocks(client), 0);
}

// Progress goes to the client as notices when seqmora.progress is on,
// about every tenth, and nowhere (the server log included) when it is off.
TEST_F(StreeInterrupts, ProgressNoticesWhenAskedFor)
{
  std::string text = randomsequence(rng, 1'000'300);
  client.takenotices();
  client.ok("SELECT stree_build($1) IS NOT NULL", {{text, 0, false}});
  EXPECT_TRUE(client.takenotices().empty());
  client.ok("SET seqmora.progress = on");
  client.ok("SELECT stree_build($1) IS NOT NULL", {{text, 0, false}});
  std::vector<std::string> expected;
  for (int p = 10; p <= 100; p += 10)
    expected.push_back("NOTICE:  stree_build: " + std::to_string(p) + " % of 1,000,300 bases\n");
  EXPECT_EQ(client.takenotices(), expected);
  client.ok("SELECT maxmatchcount(stree_build('acgt'), $1, false, 20, false)", {{text, 0, false}});
  std::vector<std::string> search = client.takenotices();
  ASSERT_FALSE(search.empty());
  EXPECT_EQ(search.back(), "NOTICE:  maxmatchcount: 100 % of 1,000,300 bases\n");
  client.ok("RESET seqmora.progress");
  const char *host = std::getenv("PGHOST");
  std::ifstream log(std::string(host == nullptr ? "" : host) + "/server.log");
  if (log) {
    std::stringstream all;
    all << log.rdbuf();
    EXPECT_EQ(all.str().find("characters per dot"), std::string::npos);
  }
}

// maxmatchcount counts in 32 bits: each 'a' of ('ca')^32769 matches all
// 65,536 positions of a^65536, 2^31 + 2^16 matches in all.
TEST_F(StreeInterrupts, MatchCountBeyondTheInt32RangeIsAnError)
{
  Result r = client.run("SELECT maxmatchcount(repeat('a', 65536)::stree, repeat('ca', 32769), "
                        "false, 1, false)");
  EXPECT_EQ(sqlstate(r.get()), "22003") << PQresultErrorMessage(r.get());
}

} // namespace
