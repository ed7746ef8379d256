#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "stopped_server.h"
#include "support/audit_seed.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::Fault;
using testing_support::RunResult;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";

RunResult Verify(const std::string& url, std::vector<std::string> args,
                 std::map<std::string, std::string> env = {}) {
  return testing_support::RunVerifier(url, kMaster, std::move(args), std::move(env));
}

// A database holding the standard log (with `fault`) in the live plane and a short chain of
// its own in the sandbox plane.
std::string SeededDB(Fault fault = Fault::kNone) {
  std::string url = testing_support::CreateDatabase("e2e_db");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", testing_support::StandardLog(kMaster, fault));
  testing_support::ChainWriter sandbox(std::string(kMaster), "", int64_t{1741910400} * 1000000);
  sandbox.Current("SB1");
  sandbox.Current("SB2");
  testing_support::InsertRows(url, "sandbox", sandbox.rows());
  return url;
}

TEST(DatabaseRunTest, ReportLines) {
  std::string url = SeededDB();
  const std::string all =
      "4 chain(s); 3 legacy rows attested by checkpoint C1 (2025-03-14); 14 rows individually "
      "verified; pre-tenancy epoch sealed by S1; chain ok\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err = "";
  } cases[] = {
      {{}, "live (all chains): " + all},
      {{"--mode", "live"}, "live (all chains): " + all},
      // An unknown plane verifies the live one, and says so.
      {{"--mode", "Sandbox"},
       "live (all chains): " + all,
       "audit-verify: unknown --mode \"Sandbox\" (want live or sandbox): the live plane is "
       "verified\n"},
      {{"--mode=foo"},
       "live (all chains): " + all,
       "audit-verify: unknown --mode \"foo\" (want live or sandbox): the live plane is "
       "verified\n"},
      {{"--workspace", "w-b"},
       "live (workspace w-b): 1 chain(s); 0 legacy rows no checkpoint (no legacy rows); 3 rows "
       "individually verified; chain ok\n"},
      {{"--epoch", "pre-tenancy"},
       "live (pre-tenancy epoch): 1 chain(s); 3 legacy rows attested by checkpoint C1 "
       "(2025-03-14); 5 rows individually verified; pre-tenancy epoch sealed by S1; chain ok\n"},
      {{"--mode", "sandbox"},
       "sandbox (all chains): 1 chain(s); 0 legacy rows no checkpoint (no legacy rows); 2 rows "
       "individually verified; chain ok\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Verify(url, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Standard output full: the report line cannot be read, so the run is never a pass.
TEST(DatabaseRunTest, UnwritableReportIsStatusTwo) {
  std::string url = SeededDB();
  testing_support::RunOptions options;
  options.dir = testing_support::TempDir();
  options.env = {{"SORRELBAY_DATABASE_URL", url}, {"SORRELBAY_SECRET_KEY", std::string(kMaster)}};
  RunResult r = testing_support::RunProgram(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", testing_support::BinaryPath()}, options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "audit-verify: cannot write the result to standard output\n");
}

TEST(DatabaseRunTest, BrokenChainFailsWithStatusOne) {
  RunResult r = Verify(SeededDB(Fault::kChangedMetadata), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "VERIFY FAIL: audit: workspace w-b: hash mismatch at w-b-2 (row 1)\n");

  // The sandbox plane has a chain of its own, which is intact.
  RunResult sandbox = Verify(SeededDB(Fault::kChangedMetadata), {"--mode", "sandbox"});
  EXPECT_EQ(sandbox.status, 0) << sandbox.err;
}

TEST(DatabaseRunTest, DatabaseErrorsWhileVerifyingAreStatusTwo) {
  // Workspace ids of a type without ordering: the chains cannot be listed.
  std::string url = testing_support::CreateDatabase("e2e_db");
  testing_support::CreateAuditTables(url);
  testing_support::ExecSQL(url,
                           "DROP INDEX action_logs_chain_idx;"
                           "ALTER TABLE action_logs ALTER workspace_id TYPE xid USING NULL");
  RunResult r = Verify(url, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "verify: audit: list chains: ERROR: could not identify an ordering operator "
            "for type xid (SQLSTATE 42883)\n");
}

// A Unix socket that takes connections into its backlog and never answers.
struct SilentServer {
  std::string dir = testing_support::TempDir();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  SilentServer() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/.s.PGSQL.5432", dir.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd, 16), 0);
  }
  ~SilentServer() { close(fd); }
  bool Contacted() {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }
  std::string URL() const { return "postgresql://app:Pa55w0rdXYZ@/db?host=" + dir; }
};

TEST(DatabaseRunTest, FailuresBeforeVerifying) {
  {
    // A configuration breaking a rule: no connection is attempted.
    SilentServer silent;
    RunResult r = Verify(silent.URL(), {}, {{"SORRELBAY_SECRET_KEY", "too-short"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("config: config: ")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(silent.Contacted());
  }
  {
    // A server that never answers: the ping gives up after 5 seconds, naming the server but
    // not the user.
    SilentServer silent;
    RunResult r = Verify(silent.URL(), {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "db: pgdb: ping: timeout: context deadline exceeded (host " + silent.dir +
                         " port 5432 did not answer within 5s)\n");
  }
  // The URL's connect_timeout, shorter or longer, bounds the wait instead. How long the wait
  // lasts is held on a clock of the test's own in tests/pgdb (wait_test.cc).
  for (int seconds : {1, 6}) {
    SilentServer silent;
    RunResult r =
        Verify(silent.URL() + "&connect_timeout=" + std::to_string(seconds) + "&port=5432", {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "db: pgdb: ping: timeout: context deadline exceeded (host " + silent.dir +
                         " port 5432 did not answer within " + std::to_string(seconds) + "s)\n");
  }
  {
    // A state file whose directory is missing is refused before the database is reached.
    SilentServer silent;
    const std::string dir = testing_support::TempDir() + "/missing";
    RunResult r = Verify(silent.URL(), {"--state", dir + "/state.json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "state: " + dir + "/state.json: directory " + dir + " does not exist\n");
    EXPECT_FALSE(silent.Contacted());
  }
  {
    // No server at all; the message does not show the password.
    RunResult r = Verify("postgresql://app:Pa55w0rdXYZ@/db?host=" + testing_support::TempDir(), {});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("db: pgdb: ping: ")) << r.err;
    EXPECT_EQ(r.err.find("Pa55w0rdXYZ"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  {
    RunResult r = Verify(SeededDB(), {}, {{"SORRELBAY_SECRETS_AUDIT_KEYS", "3:short"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "keyring: secrets: audit keys: audit key v3: key material must be 32-byte "
              "hex or a >=32-char passphrase\n");
    EXPECT_EQ(r.out, "");
  }
}

std::string QueryValue(const std::string& url, const std::string& sql) {
  PGconn* c = PQconnectdb(url.c_str());
  PGresult* res = PQexec(c, sql.c_str());
  std::string v =
      PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0 ? PQgetvalue(res, 0, 0) : "";
  PQclear(res);
  PQfinish(c);
  return v;
}

TEST(DatabaseRunTest, ServerStoppedMidChainIsStatusTwo) {
  // A private server whose chain query pauses inside the chain, so that the server can be
  // stopped while the verifier is part-way through it.
  std::string dir = testing_support::TempDir() + "/pg";
  std::string url = testing_support::StartPrivateServer(dir);
  testing_support::CreateAuditTables(url);
  testing_support::CopyRows(url, "public", [](const auto& sink) {
    testing_support::ChainWriter w(std::string(kMaster), "", int64_t{1741910400} * 1000000);
    w.StreamTo(sink);
    // fmt::format rather than "P" + std::to_string(...): GCC 12 at -O3 reports a false
    // overlap (-Wrestrict) for that operator+.
    for (int i = 1; i <= 2000; i++) w.Current(fmt::format("P{}", 10000 + i));
  });
  // Rows stream in index order, without a sort that would read them all first.
  testing_support::PauseReadsAt(url, "'P11500'", 100);
  testing_support::ExecSQL(url, R"(
    CREATE INDEX ON action_logs (created_at, id);
    ANALYZE action_logs;
    ALTER DATABASE postgres SET enable_sort = off;)");

  auto run =
      std::async(std::launch::async, [&] { return Verify(url, {"--epoch", "pre-tenancy"}); });
  bool paused = false;
  for (int i = 0; i < 300 && !paused; i++) {
    paused = QueryValue(
                 url, "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") == "1";
    if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  StopServerAndExpectReadError(dir, paused, run);
}

}  // namespace
}  // namespace av
