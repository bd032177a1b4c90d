// The engine running out of memory inside the server: an SQL error with
// 53200 and the engine's diagnostic, nothing left behind, the backend
// alive. The backend's address space is narrowed with prlimit, which
// needs a local server and the right to limit its processes (root).
#include "pgclient.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The virtual memory size of process pid in bytes, or 0.
std::uint64_t virtualsize(int pid)
{
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmSize:", 0) == 0)
      return std::stoull(line.substr(7)) * 1024;
  return 0;
}

bool localserver()
{
  const char *host = std::getenv("PGHOST");
  struct stat st;
  return host != nullptr && stat(host, &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(StreeMemory, ExhaustedEngineMemoryIsAnSqlError)
{
  if (!localserver())
    GTEST_SKIP() << "needs a server on a local socket";
  Client client;
  std::mt19937 rng(3);
  std::string text = randomsequence(rng, 10'000'000);
  int pid = PQbackendPID(client.conn());
  struct rlimit old;
  if (prlimit(pid, RLIMIT_AS, nullptr, &old) != 0)
    GTEST_SKIP() << "cannot limit the backend's memory (run as its user or with CAP_SYS_RESOURCE)";
  // Room for the statement and the text, not for the tree's tables.
  struct rlimit narrow = {virtualsize(pid) + (80u << 20), old.rlim_max};
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &narrow, nullptr), 0);

  Result r = client.run("SELECT stree_build($1) IS NOT NULL", {{text, 0, false}});
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &old, nullptr), 0);
  EXPECT_EQ(sqlstate(r.get()), "53200") << PQresultErrorMessage(r.get());
  EXPECT_NE(std::string(PQresultErrorMessage(r.get())).find("allocandusespaceviaptr"),
            std::string::npos)
      << PQresultErrorMessage(r.get());
  EXPECT_EQ(PQstatus(client.conn()), CONNECTION_OK);
  EXPECT_EQ(liveengineblocks(client), 0);
  EXPECT_EQ(client.value("SELECT maxmatchcount(stree_build($1), 'acgtacgtacgt', false, 12, true) "
                         "IS NOT NULL",
                         {{text.substr(0, 100000), 0, false}}),
            "t");
}

} // namespace
