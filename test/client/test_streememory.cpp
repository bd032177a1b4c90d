// The engine running out of memory inside the server: an SQL error with
// 53200 and the engine's diagnostic, nothing left behind, the backend
// alive. The backend's address space is narrowed with prlimit, which
// needs a local server run by this user, or root to act as its user.
#include "pgclient.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Sets the address-space limit of process pid. Root may lack the right to
// limit another user's process, so it runs prlimit as the process's owner.
bool setaddresslimit(int pid, const struct rlimit &limit)
{
  if (prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0)
    return true;
  struct stat st;
  std::string proc = "/proc/" + std::to_string(pid);
  if (geteuid() != 0 || stat(proc.c_str(), &st) != 0)
    return false;
  const struct passwd *owner = getpwuid(st.st_uid);
  if (owner == nullptr)
    return false;
  std::ostringstream command;
  command << "runuser -u " << owner->pw_name << " -- prlimit --pid " << pid
          << " --as=" << limit.rlim_cur << ":" << limit.rlim_max;
  return std::system(command.str().c_str()) == 0;
}

// The address-space limit of process pid, read from /proc.
struct rlimit addresslimit(int pid)
{
  struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Max address space", 0) == 0) {
      std::istringstream fields(line.substr(17));
      std::string soft, hard;
      fields >> soft >> hard;
      if (soft != "unlimited")
        limit.rlim_cur = std::stoull(soft);
      if (hard != "unlimited")
        limit.rlim_max = std::stoull(hard);
    }
  return limit;
}

TEST(StreeMemory, ExhaustedEngineMemoryIsAnSqlError)
{
  if (!localserver())
    GTEST_SKIP() << "needs a server on a local socket";
  Client client;
  std::mt19937 rng(3);
  std::string text = randomsequence(rng, 10'000'000);
  int pid = PQbackendPID(client.conn());
  // Room for the statement and the text, not for the tree's tables.
  struct rlimit old = addresslimit(pid);
  struct rlimit narrow = {rlim_t(processstatus(pid, "VmSize")) + (80u << 20), old.rlim_max};
  if (!setaddresslimit(pid, narrow))
    GTEST_SKIP() << "cannot limit the backend's memory (run as its user or as root)";

  Result r = client.run("SELECT stree_build($1) IS NOT NULL", {{text, 0, false}});
  ASSERT_TRUE(setaddresslimit(pid, old));
  EXPECT_EQ(sqlstate(r.get()), "53200") << PQresultErrorMessage(r.get());
  // The engine's function, file and line go to the detail, not the message.
  const char *detail = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_DETAIL);
  EXPECT_NE(std::string(detail == nullptr ? "" : detail).find("allocandusespaceviaptr"),
            std::string::npos)
      << PQresultErrorMessage(r.get());
  EXPECT_STREQ(PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY), "out of memory");
  EXPECT_EQ(PQstatus(client.conn()), CONNECTION_OK);
  EXPECT_EQ(liveengineblocks(client), 0);
  EXPECT_EQ(client.value("SELECT maxmatchcount(stree_build($1), 'acgtacgtacgt', false, 12, true) "
                         "IS NOT NULL",
                         {{text.substr(0, 100000), 0, false}}),
            "t");
}

} // namespace
