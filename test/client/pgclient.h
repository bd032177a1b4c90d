// A small libpq client for the tests: one connection to the server named by
// the PG* environment, with the extension created and notices collected.
#pragma once

#include <libpq-fe.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// A parameter of a statement, sent as text or in binary.
struct Param {
  std::string value; // the bytes sent
  Oid type;          // its type, 0 to let the server infer it
  bool binary;       // binary format
};

class Client {
public:
  Client() : conn_(PQconnectdb("")), notices_()
  {
    if (PQstatus(conn_) != CONNECTION_OK)
      ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn_);
    PQsetNoticeReceiver(conn_, collect, this);
    // Concurrent test processes create the extension one at a time.
    ok("SELECT pg_advisory_lock(7301)");
    ok("SET client_min_messages = warning");
    ok("CREATE EXTENSION IF NOT EXISTS seqmora");
    ok("RESET client_min_messages");
    ok("SELECT pg_advisory_unlock(7301)");
  }
  ~Client()
  {
    PQfinish(conn_);
  }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  PGconn *conn() const
  {
    return conn_;
  }

  // Runs sql with parameters; results in binary when binaryresult.
  Result run(const std::string &sql, const std::vector<Param> &params = {},
             bool binaryresult = false)
  {
    std::vector<const char *> values;
    std::vector<int> lengths, formats;
    std::vector<Oid> types;
    for (const Param &p : params) {
      values.push_back(p.value.data());
      lengths.push_back(int(p.value.size()));
      formats.push_back(p.binary ? 1 : 0);
      types.push_back(p.type);
    }
    return Result(PQexecParams(conn_, sql.c_str(), int(params.size()), types.data(), values.data(),
                               lengths.data(), formats.data(), binaryresult ? 1 : 0),
                  PQclear);
  }

  // Runs sql and expects success; returns the result.
  Result ok(const std::string &sql, const std::vector<Param> &params = {},
            bool binaryresult = false)
  {
    Result r = run(sql, params, binaryresult);
    ExecStatusType s = PQresultStatus(r.get());
    EXPECT_TRUE(s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK)
        << sql.substr(0, 200) << ": " << PQresultErrorMessage(r.get());
    return r;
  }

  // The single value of a one-row, one-column query, as text.
  std::string value(const std::string &sql, const std::vector<Param> &params = {})
  {
    Result r = ok(sql, params);
    if (PQntuples(r.get()) != 1 || PQnfields(r.get()) != 1) {
      ADD_FAILURE() << "not one value: " << sql.substr(0, 200);
      return {};
    }
    return PQgetvalue(r.get(), 0, 0);
  }

  Oid typeoid(const std::string &name)
  {
    return Oid(std::stoul(value("SELECT '" + name + "'::regtype::oid")));
  }

  // Notices received since the last call.
  std::vector<std::string> takenotices()
  {
    std::vector<std::string> taken;
    taken.swap(notices_);
    return taken;
  }

private:
  static void collect(void *arg, const PGresult *r)
  {
    static_cast<Client *>(arg)->notices_.push_back(PQresultErrorMessage(r));
  }

  PGconn *conn_;
  std::vector<std::string> notices_;
};

// The SQLSTATE of a failed result, or "" on success.
inline std::string sqlstate(const PGresult *r)
{
  const char *s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  return s == nullptr ? std::string() : std::string(s);
}

// A match row: length, 1-based text and query positions.
using Row = std::tuple<int, int, int>;

// The rows of a result whose first three columns form a match row.
inline std::vector<Row> rowsof(const PGresult *r)
{
  std::vector<Row> rows;
  for (int i = 0; i < PQntuples(r); i++)
    rows.emplace_back(std::stoi(PQgetvalue(r, i, 0)), std::stoi(PQgetvalue(r, i, 1)),
                      std::stoi(PQgetvalue(r, i, 2)));
  return rows;
}

// A random sequence over the given letters.
inline std::string randomsequence(std::mt19937 &rng, std::size_t length,
                                  const std::string &letters = "acgt")
{
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::string s(length, 'a');
  for (char &c : s)
    c = letters[pick(rng)];
  return s;
}

// Live engine blocks of the connection's backend, as the release message
// of a small maxmatch scan reports them; -1 if no message came.
inline long liveengineblocks(Client &client)
{
  client.takenotices();
  client.ok("SET client_min_messages = debug1");
  client.ok("SELECT maxmatch('acgtacgt', 'acgt', false, 2) LIMIT 1");
  client.ok("RESET client_min_messages");
  long live = -1;
  for (const std::string &n : client.takenotices()) {
    std::size_t at = n.find("engine blocks, ");
    if (n.find("maxmatch scan released") != std::string::npos && at != std::string::npos)
      live = std::stol(n.substr(at + 15));
  }
  return live;
}

using Clock = std::chrono::steady_clock;

inline double secondssince(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether the server named by PGHOST listens on a local socket, so that
// its processes are on this machine.
inline bool localserver()
{
  const char *host = std::getenv("PGHOST");
  struct stat st;
  return host != nullptr && stat(host, &st) == 0 && S_ISDIR(st.st_mode);
}

// A field of /proc/<pid>/status ("VmRSS", "RssAnon"), in bytes; -1 when
// the process or the field is not there.
inline long long processstatus(int pid, const std::string &field)
{
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0)
      return std::stoll(line.substr(field.size() + 1)) * 1024;
  return -1;
}
