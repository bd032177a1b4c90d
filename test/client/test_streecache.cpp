// The tree cache: statements after the first find a stored tree cached,
// new values are never mistaken for old ones, a small cache alternates,
// every end of a scan drops its pin, and with the library preloaded all
// sessions and parallel workers share one copy. Results always equal
// those of a tree built in the query (never cached).
#include "pgclient.h"

#include <thread>

namespace {

class StreeCache : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The cache tests evict on purpose: one at a time, so that none
    // evicts what another counts on.
    client.ok("SELECT pg_advisory_lock(7302)");
    shared = client.value("SELECT current_setting('shared_preload_libraries') ~ 'seqmora' AND "
                          "current_setting('seqmora.shared_cache_size', true) <> '0'") == "t";
    place = shared ? "shared" : "backend";
    // Shared entries of earlier runs against this server may have the
    // sizes of this run's trees: only those used since now count.
    since = " last_use >= '" + client.value("SELECT clock_timestamp()") + "' AND ";
  }

  // Stores the trees of seqs as rows 1, 2, ... of table name.
  void storetrees(const std::string &name, const std::vector<std::string> &seqs)
  {
    client.ok("CREATE TEMP TABLE " + name + " (id int, seq text, tree stree)");
    for (std::size_t i = 0; i < seqs.size(); i++)
      client.ok("INSERT INTO " + name + " VALUES ($1, $2, stree_build($2))",
                {{std::to_string(i + 1), 0, false}, {seqs[i], 0, false}});
  }

  // The cache rows of the tree in row id of table name (the plain size
  // tells trees apart: each test uses lengths of its own): place, hits, pins.
  std::vector<std::tuple<std::string, long, int>> cacherows(const std::string &name, int id)
  {
    Result r = client.ok("SELECT place, hits, pins FROM stree_cache_info() WHERE" + since +
                         "bytes = (SELECT octet_length(stree_send(tree)) + 4 FROM " + name +
                         " WHERE id = " + std::to_string(id) + ")");
    std::vector<std::tuple<std::string, long, int>> rows;
    for (int i = 0; i < PQntuples(r.get()); i++)
      rows.emplace_back(PQgetvalue(r.get(), i, 0), std::stol(PQgetvalue(r.get(), i, 1)),
                        std::stoi(PQgetvalue(r.get(), i, 2)));
    return rows;
  }

  // Expects the searches of query in the tree of row id to equal those of
  // a tree built from its sequence in the query.
  void expectuncachedresults(const std::string &name, int id, const std::string &query,
                             int minlength)
  {
    std::vector<Param> params{{query, 0, false}, {std::to_string(minlength), 0, false}};
    std::string from = " FROM " + name, where = " WHERE id = " + std::to_string(id);
    for (std::string mum : {"false", "true"}) {
      std::string args = ", $1, " + mum + ", $2::int";
      std::string scan = "SELECT (m).* FROM (SELECT maxmatch(%s" + args + ") AS m" + from + where +
                         ") AS s ORDER BY 1, 2, 3";
      std::vector<Row> expected =
          rowsof(client.ok(scan.replace(scan.find("%s"), 2, "stree_build(seq)"), params).get());
      scan.replace(scan.find("stree_build(seq)"), 16, "tree");
      EXPECT_EQ(rowsof(client.ok(scan, params).get()), expected) << mum;
      EXPECT_EQ(rowsof(client
                           .ok("SELECT m.*" + from + ", maxmatch0(tree" + args + ") AS m" + where +
                                   " ORDER BY 1, 2, 3",
                               params)
                           .get()),
                expected)
          << mum;
      EXPECT_EQ(
          client.value("SELECT maxmatchcount(tree" + args + ", false)" + from + where, params),
          std::to_string(expected.size()))
          << mum;
    }
  }

  // A query of length bases taken from seq at a random place, with a few
  // bases changed so that it has several maximal matches.
  std::string queryfrom(const std::string &seq, std::size_t length)
  {
    std::string query = seq.substr(rng() % (seq.size() - length), length);
    for (int k = 0; k < 4; k++)
      query[rng() % length] = "acgt"[rng() % 4];
    return query;
  }

  // The cache's bound in bytes: the shared cache's size, or this
  // session's backend cache, set to 8 MB.
  long cachebound()
  {
    if (!shared)
      client.ok("SET seqmora.tree_cache_size = '8MB'");
    return std::stol(client.value(std::string("SELECT pg_size_bytes(current_setting('seqmora.") +
                                  (shared ? "shared_cache_size" : "tree_cache_size") + "'))"));
  }

  // Stores two trees as table name that each fill 60 % of a cache of
  // bound bytes (about 17 bytes per base), their lengths offset by extra
  // to tell them from other tests' trees; none when that takes too long.
  std::vector<std::string> storetwolarge(const std::string &name, long bound, std::size_t extra)
  {
    if (bound > (64l << 20))
      return {};
    std::size_t length = std::size_t(bound * 0.6 / 17) + extra;
    std::vector<std::string> seqs{randomsequence(rng, length), randomsequence(rng, length + 2)};
    storetrees(name, seqs);
    return seqs;
  }

  Client client;
  std::mt19937 rng{2029};
  bool shared = false;
  std::string place;
  std::string since; // condition on stree_cache_info rows: used since SetUp
};

TEST_F(StreeCache, StatementsAfterTheFirstFindTheTreeCached)
{
  std::string seq = randomsequence(rng, 20'011);
  storetrees("one", {seq});
  constexpr int STATEMENTS = 5;
  for (int k = 0; k < STATEMENTS; k++)
    client.ok("SELECT maxmatchcount(tree, $1, false, 20, false) FROM one",
              {{queryfrom(seq, 200), 0, false}});
  using Cached = std::tuple<std::string, long, int>;
  EXPECT_EQ(cacherows("one", 1), (std::vector<Cached>{{place, STATEMENTS - 1, 0}}));
  // A table of queries reads the tree once for all its rows.
  client.ok("CREATE TEMP TABLE queries AS SELECT substr($1, 1 + 97 * k, 150) AS q "
            "FROM generate_series(0, 99) AS k",
            {{seq, 0, false}});
  EXPECT_EQ(client.value("SELECT sum(maxmatchcount(tree, q, false, 20, false)) FROM one, queries"),
            "100");
  EXPECT_EQ(cacherows("one", 1), (std::vector<Cached>{{place, STATEMENTS, 0}}));
  for (int k = 0; k < 6; k++)
    expectuncachedresults("one", 1, queryfrom(seq, 300), 12);
}

TEST_F(StreeCache, ANewValueIsSeenByTheNextStatement)
{
  std::string before = randomsequence(rng, 20'021), after = randomsequence(rng, 20'021);
  storetrees("changing", {before});
  std::string query = queryfrom(after, 300);
  expectuncachedresults("changing", 1, query, 12);
  client.ok("UPDATE changing SET seq = $1, tree = stree_build($1)", {{after, 0, false}});
  expectuncachedresults("changing", 1, query, 12);
  // Within one transaction too, and back again after a rollback.
  client.ok("BEGIN");
  client.ok("UPDATE changing SET seq = $1, tree = stree_build($1)", {{before, 0, false}});
  expectuncachedresults("changing", 1, query, 12);
  client.ok("ROLLBACK");
  expectuncachedresults("changing", 1, query, 12);
}

TEST_F(StreeCache, ACacheSmallerThanTwoTreesAlternates)
{
  long bound = cachebound();
  std::vector<std::string> seqs = storetwolarge("two", bound, 31);
  if (seqs.empty())
    GTEST_SKIP() << "the cache holds " << bound << " bytes; trees that large take too long";
  std::string query = queryfrom(seqs[1], 200);
  for (int round = 0; round < 2; round++)
    for (int id : {1, 2})
      expectuncachedresults("two", id, query, 15);
  // One statement alternating between the trees row by row.
  client.ok("CREATE TEMP TABLE alternating AS SELECT 1 + k % 2 AS id FROM generate_series(0, 9) k");
  EXPECT_EQ(client.value("SELECT sum(maxmatchcount(tree, $1, false, 15, false)) FROM "
                         "alternating JOIN two USING (id)",
                         {{query, 0, false}}),
            client.value("SELECT 5 * sum(maxmatchcount(stree_build(seq), $1, false, 15, false)) "
                         "FROM two",
                         {{query, 0, false}}));
  // Two call sites hold both trees at once: the second gets a private copy.
  EXPECT_EQ(client.value("SELECT maxmatchcount(a.tree, $1, false, 15, false) + "
                         "maxmatchcount(b.tree, $1, false, 15, false) FROM two a, two b "
                         "WHERE a.id = 1 AND b.id = 2",
                         {{query, 0, false}}),
            client.value("SELECT sum(maxmatchcount(stree_build(seq), $1, false, 15, false)) "
                         "FROM two",
                         {{query, 0, false}}));
  EXPECT_LE(std::stol(client.value("SELECT coalesce(sum(bytes), 0) FROM stree_cache_info() "
                                   "WHERE place = '" +
                                   place + "'")),
            bound);
  for (int id : {1, 2})
    for (const auto &row : cacherows("two", id))
      EXPECT_EQ(std::get<2>(row), 0) << id;
  EXPECT_EQ(client.value("SELECT count(*) FROM stree_cache_info() WHERE place = 'private'"), "0");
}

TEST_F(StreeCache, EveryEndOfAScanDropsItsPin)
{
  long bound = cachebound();
  std::vector<std::string> seqs = storetwolarge("scanned", bound, 41);
  if (seqs.empty())
    GTEST_SKIP() << "the cache holds " << bound << " bytes; trees that large take too long";
  std::string query = queryfrom(seqs[0], 200);
  // LIMIT, an error on a later row of a scan and on a later call.
  client.ok("SELECT maxmatch(tree, $1, false, 10) FROM scanned WHERE id = 1 LIMIT 1",
            {{query, 0, false}});
  client.ok("CREATE TEMP SEQUENCE rows");
  Result error = client.run("SELECT (maxmatch(tree, $1, false, 6)).length / "
                            "(3 - nextval('rows'))::int FROM scanned WHERE id = 1",
                            {{query, 0, false}});
  EXPECT_EQ(sqlstate(error.get()), "22012");
  error = client.run("SELECT maxmatchcount(tree, $1, false, 10, false) / (k - 3) FROM scanned, "
                     "generate_series(1, 5) k WHERE id = 1",
                     {{query, 0, false}});
  EXPECT_EQ(sqlstate(error.get()), "22012");
  // A cancelled scan: a 2 Mbp query has some 100 million matches of 6
  // bases or more, seconds of rows even on an idle machine (those of 8
  // or more may all come within the half second before the cancel).
  std::string longquery = randomsequence(rng, 2'000'000);
  std::string sql = "SELECT count(m) FROM (SELECT maxmatch(tree, $1, false, 6) AS m FROM "
                    "scanned WHERE id = 1) AS s";
  const char *values[] = {longquery.c_str()};
  ASSERT_EQ(PQsendQueryParams(client.conn(), sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0),
            1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Clock::time_point requested = Clock::now();
  PGcancel *cancel = PQgetCancel(client.conn());
  char message[256];
  ASSERT_EQ(PQcancel(cancel, message, sizeof message), 1) << message;
  PQfreeCancel(cancel);
  std::string state;
  while (PGresult *r = PQgetResult(client.conn())) {
    if (state.empty())
      state = sqlstate(r);
    PQclear(r);
  }
  EXPECT_EQ(state, "57014");
  std::printf("cancel of a cached-tree scan took %.3f s\n", secondssince(requested));
  using Cached = std::tuple<std::string, long, int>;
  std::vector<Cached> rows = cacherows("scanned", 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<2>(rows[0]), 0);
  // Nothing holds tree 1, so tree 2 evicts it.
  expectuncachedresults("scanned", 2, query, 12);
  EXPECT_TRUE(cacherows("scanned", 1).empty());
  rows = cacherows("scanned", 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<0>(rows[0]), place);
}

// The memory of this session's backend, from /proc.
struct Backendmemory {
  long long anonymous; // private memory (RssAnon)
  long long resident;  // all resident memory, touched shared buffers too (VmRSS)
  long long peak;      // the peak of resident (VmHWM)
};

Backendmemory backendmemory(Client &client)
{
  int pid = PQbackendPID(client.conn());
  return {processstatus(pid, "RssAnon"), processstatus(pid, "VmRSS"), processstatus(pid, "VmHWM")};
}

// Cached copies are counted by the memory they take: a backend's private
// memory grows by no more than its cache's bound (twice it, for the rest
// of a statement) whether it searches many small trees in one statement
// or a tree that each statement replaces; its peak may add the shared
// buffers it reads.
class StreeCacheMemory : public StreeCache {
protected:
  void SetUp() override
  {
    StreeCache::SetUp();
    if (!localserver() || backendmemory(client).anonymous < 0)
      GTEST_SKIP() << "needs the backend's process on this machine";
    client.ok("SET seqmora.tree_cache_size = '64MB'");
    sharedbuffers =
        std::stoll(client.value("SELECT pg_size_bytes(current_setting('shared_buffers'))"));
  }

  // Runs statement (a callable) and expects the backend's memory to stay
  // within those bounds; prints what the cache reports beside it.
  template<typename Statement>
  void expectbounded(const std::string &what, Statement statement)
  {
    constexpr long long BOUND = 64ll << 20;
    Backendmemory before = backendmemory(client);
    statement();
    Backendmemory after = backendmemory(client);
    std::string reported = client.value("SELECT coalesce(sum(bytes), 0) FROM stree_cache_info()");
    std::printf("# %s: the cache reports %.1f MB; private memory %.1f MB to %.1f MB, peak "
                "resident %.1f MB (%.1f MB before)\n",
                what.c_str(), std::stod(reported) / 1e6, before.anonymous / 1e6,
                after.anonymous / 1e6, after.peak / 1e6, before.resident / 1e6);
    EXPECT_LE(after.anonymous - before.anonymous, 2 * BOUND) << what;
    EXPECT_LE(after.peak - before.resident, 2 * BOUND + sharedbuffers) << what;
  }

  long long sharedbuffers = 0;
};

TEST_F(StreeCacheMemory, ManySmallTreesInOneStatement)
{
  // Both ways a search holds its tree: per call (maxmatchcount) and for a
  // scan (stree_matches).
  const std::vector<std::pair<std::string, std::string>> statements{
      {"maxmatchcount", "SELECT sum(maxmatchcount(tree, $1, false, 20, false)) FROM %s"},
      {"stree_matches",
       "SELECT count(*) FROM %s, LATERAL stree_matches(tree, $1, minlength => 20)"}};
  for (const auto &[name, sql] : statements) {
    std::string table = "small_" + name, text = "{";
    for (int k = 0; k < 1000; k++)
      text += (k > 0 ? "," : "") + randomsequence(rng, 1000 + k % 7);
    client.ok("CREATE TEMP TABLE " + table +
                  " AS SELECT stree_build(s) AS tree FROM "
                  "unnest($1::text[]) AS s",
              {{text + "}", 0, false}});
    std::string statement = sql;
    statement.replace(statement.find("%s"), 2, table);
    expectbounded("1000 trees of 1 kbp, " + name, [&] {
      client.ok(statement, {{randomsequence(rng, 100), 0, false}});
    });
  }
}

TEST_F(StreeCacheMemory, ATreeReplacedBeforeEachSearch)
{
  std::string seq = randomsequence(rng, 8'009);
  storetrees("replaced", {seq});
  expectbounded("600 updates and searches of an 8 kbp tree", [&] {
    for (int k = 0; k < 600; k++) {
      client.ok("UPDATE replaced SET tree = stree_build(seq)");
      client.ok("SELECT maxmatchcount(tree, $1, false, 20, false) FROM replaced",
                {{queryfrom(seq, 200), 0, false}});
    }
  });
}

TEST_F(StreeCache, SessionsAndParallelWorkersShareOneCopy)
{
  if (!shared)
    GTEST_SKIP() << "the library is not preloaded";
  std::string seq = randomsequence(rng, 30'013);
  client.ok("DROP TABLE IF EXISTS sharedtree, sharedreads");
  client.ok("CREATE TABLE sharedtree (seq text, tree stree)");
  client.ok("INSERT INTO sharedtree VALUES ($1, stree_build($1))", {{seq, 0, false}});
  client.ok("CREATE TABLE sharedreads AS SELECT substr($1, 1 + 29 * k, 100) AS q FROM "
            "generate_series(0, 999) k",
            {{seq, 0, false}});
  client.ok("ANALYZE sharedtree, sharedreads");
  std::string count = "SELECT count(*) FROM sharedreads r, sharedtree t WHERE "
                      "maxmatchcount(t.tree, r.q, false, 25, true) = 1";
  EXPECT_EQ(client.value(count), "1000");
  {
    Client other;
    EXPECT_EQ(other.value(count), "1000");
    other.ok("SET max_parallel_workers_per_gather = 4");
    other.ok("SET parallel_leader_participation = off");
    other.ok("SET parallel_setup_cost = 0");
    other.ok("ALTER TABLE sharedreads SET (parallel_workers = 4)");
    std::string plan = other.value("EXPLAIN (ANALYZE, FORMAT JSON) " + count);
    EXPECT_NE(plan.find("\"Workers Launched\": "), std::string::npos) << plan;
    EXPECT_EQ(plan.find("\"Workers Launched\": 0"), std::string::npos) << plan;
    EXPECT_EQ(other.value(count), "1000");
    // A cursor's open scan pins the copy until its session ends.
    other.ok("BEGIN");
    other.ok("DECLARE c CURSOR FOR SELECT maxmatch(tree, $1, false, 20) FROM sharedtree",
             {{seq.substr(100, 400), 0, false}});
    other.ok("FETCH 1 FROM c");
    Result r = client.ok("SELECT place, hits, pins FROM stree_cache_info() WHERE" + since +
                         "bytes = (SELECT octet_length(stree_send(tree)) + 4 FROM sharedtree)");
    ASSERT_EQ(PQntuples(r.get()), 1);
    EXPECT_STREQ(PQgetvalue(r.get(), 0, 0), "shared");
    EXPECT_GE(std::stol(PQgetvalue(r.get(), 0, 1)), 3); // another session, workers
    EXPECT_EQ(std::stol(PQgetvalue(r.get(), 0, 2)), 1);
  }
  std::string pins = "SELECT pins FROM stree_cache_info() WHERE" + since +
                     "bytes = (SELECT octet_length(stree_send(tree)) + 4 FROM sharedtree)";
  Clock::time_point left = Clock::now();
  // The other backend drops its pin as it exits, which on a busy machine
  // may take a while after the client has gone.
  while (client.value(pins) != "0" && secondssince(left) < 30)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(client.value(pins), "0");
  client.ok("DROP TABLE sharedtree, sharedreads");
}

} // namespace
