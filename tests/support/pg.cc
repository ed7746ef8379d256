/*
 * Gives the tests their PostgreSQL access through libpq: ServerURL reads the test server's URL
 * from the build directory, and DatabaseURL and CreateDatabase derive per-database URLs from it.
 * Connect, ExecSQL and QueryText open one new connection per call, owned by a ConnPtr. The other
 * functions run scripts/pg-throwaway to start or stop private servers and standbys, and
 * AwaitReplay polls a standby until it has caught up with its primary.
 */
#include "support/pg.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/run.h"

namespace av::testing_support {
namespace {

// Keeps letters, digits, - _ . ~ and '/' and writes every other byte as %XX in upper-case hex: a
// space becomes %20. '/' is kept so host directory paths pass as they are.
std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps isalnum's argument in range and c >> 4 within 0..15.
  for (unsigned char c : s) {
    if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string QueryText(std::string_view url, std::string_view sql) {
  ConnPtr conn = Connect(url);
  PGresult* res = PQexec(conn.get(), std::string(sql).c_str());
  // Exactly one non-null value is required; any other shape throws, with an empty message when the
  // server reported no error.
  const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 &&
                  PQnfields(res) == 1 && !PQgetisnull(res, 0, 0);
  std::string out = ok ? PQgetvalue(res, 0, 0) : PQresultErrorMessage(res);
  PQclear(res);
  if (!ok) throw std::runtime_error("query " + std::string(sql) + ": " + out);
  return out;
}

ConnPtr Connect(std::string_view url) {
  ConnPtr conn(PQconnectdb(std::string(url).c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error("connect " + std::string(url) + ": " + PQerrorMessage(conn.get()));
  }
  // Notices such as "already exists, skipping" are not worth printing.
  PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

std::string ServerURL() {
  const std::string build = BuildDir();
  std::ifstream in(build + "/pg/url");
  std::string url;
  // A missing file and an empty first line both mean no server.
  if (!std::getline(in, url) || url.empty()) {
    throw std::runtime_error("no test PostgreSQL server: " + build +
                             "/pg/url is missing (start it with scripts/pg-throwaway)");
  }
  return url;
}

std::string DatabaseURL(std::string_view server_url, std::string_view name) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(std::string(server_url).c_str(), &err);
  if (opts == nullptr) {
    std::string msg = err ? err : "out of memory";
    PQfreemem(err);
    throw std::runtime_error("parse " + std::string(server_url) + ": " + msg);
  }
  std::string url = "postgresql:///" + PercentEncode(name);
  char sep = '?';
  for (PQconninfoOption* o = opts; o->keyword != nullptr; o++) {
    std::string key = o->keyword;
    if (o->val == nullptr || key == "dbname") continue;
    url += sep + key + "=" + PercentEncode(o->val);
    sep = '&';
  }
  PQconninfoFree(opts);
  return url;
}

std::string CreateDatabase(std::string_view prefix) {
  // The process id and the counter keep names apart across test processes running at once and
  // across calls in one process.
  static std::atomic<int> counter{0};
  std::string name =
      std::string(prefix) + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  std::string server = ServerURL();
  // The quotes keep the name's case as given.
  ExecSQL(server, "CREATE DATABASE \"" + name + "\"");
  return DatabaseURL(server, name);
}

void ExecSQL(std::string_view url, std::string_view sql) {
  ConnPtr conn = Connect(url);
  PGresult* res = PQexec(conn.get(), std::string(sql).c_str());
  ExecStatusType st = PQresultStatus(res);
  std::string msg = PQresultErrorMessage(res);
  PQclear(res);
  // PGRES_EMPTY_QUERY is accepted, so empty SQL is no error.
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) {
    throw std::runtime_error("exec: " + msg);
  }
}

std::string StartPrivateServer(const std::string& dir) {
  RunResult r = RunProgram({SourceDir() + "/scripts/pg-throwaway", "start", dir});
  if (r.status != 0) throw std::runtime_error("pg-throwaway start " + dir + ": " + r.err);
  // The script's first line of output is the new server's URL.
  return r.out.substr(0, r.out.find('\n'));
}

std::string StartStandby(const std::string& dir, const std::string& primary_dir) {
  RunResult r = RunProgram({SourceDir() + "/scripts/pg-throwaway", "standby", dir, primary_dir});
  if (r.status != 0) throw std::runtime_error("pg-throwaway standby " + dir + ": " + r.err);
  return r.out.substr(0, r.out.find('\n'));
}

void AwaitReplay(std::string_view primary_url, std::string_view standby_url, int seconds) {
  std::string lsn = QueryText(primary_url, "SELECT pg_current_wal_lsn()::text");
  // The primary's position is read once; writes made after it are not awaited.
  const std::string caught_up = "SELECT (pg_last_wal_replay_lsn() >= '" + lsn + "'::pg_lsn)::text";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Polled every 20 ms; at least one query runs even when seconds is 0.
  while (QueryText(standby_url, caught_up) != "true") {
    if (std::chrono::steady_clock::now() > until) {
      throw std::runtime_error("the standby did not replay the primary's log up to " + lsn +
                               " within " + std::to_string(seconds) + " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int StopPrivateServer(const std::string& dir) {
  // The exit status is returned instead of thrown.
  return RunProgram({SourceDir() + "/scripts/pg-throwaway", "stop", dir}).status;
}

}  // namespace av::testing_support
