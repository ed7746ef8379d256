#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/audit_seed.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::Fault;
using testing_support::RunResult;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";

// A PgBouncer in transaction pooling mode in front of the test server, started for one test
// and stopped when it ends. With `ignore_options` it accepts and drops the start-up
// parameter "options" (and with it the search path); otherwise it refuses it.
class Bouncer {
 public:
  explicit Bouncer(bool ignore_options) : dir_(testing_support::TempDir() + "/pgbouncer") {
    std::string server = testing_support::ServerURL();
    std::string host = server.substr(server.find("host=") + 5);
    host = host.substr(0, host.find('&'));
    std::vector<std::string> argv = {Script(), "start", dir_, host};
    if (ignore_options) argv.push_back("ignore-options");
    RunResult r = testing_support::RunProgram(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    url_ = r.out.substr(0, r.out.find('\n'));
  }
  ~Bouncer() { testing_support::RunProgram({Script(), "stop", dir_}); }

  // The connection string of the database behind `direct_url` (a URL of the test server),
  // reached through this PgBouncer.
  std::string Through(const std::string& direct_url) const {
    std::string name = direct_url.substr(std::string("postgresql:///").size());
    name = name.substr(0, name.find('?'));
    return testing_support::DatabaseURL(url_, name);
  }

 private:
  static std::string Script() {
    return testing_support::SourceDir() + "/scripts/pgbouncer-throwaway";
  }
  std::string dir_;
  std::string url_;
};

RunResult Verify(const std::string& url, std::vector<std::string> args,
                 std::map<std::string, std::string> env = {}) {
  return testing_support::RunVerifier(url, kMaster, std::move(args), std::move(env));
}

// A database with the standard log (with `live_fault`) in the live plane, and a chain of its
// own in the sandbox plane whose second row is altered when `sandbox_altered`.
std::string SeededDB(Fault live_fault, bool sandbox_altered) {
  std::string url = testing_support::CreateDatabase("e2e_pooler");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", testing_support::StandardLog(kMaster, live_fault));
  testing_support::ChainWriter sandbox(std::string(kMaster), "", int64_t{1741910400} * 1000000);
  sandbox.Current("SB1");
  sandbox.Current("SB2");
  if (sandbox_altered) sandbox.rows()[1].actor = "user:mallory";
  testing_support::InsertRows(url, "sandbox", sandbox.rows());
  return url;
}

const std::string kLiveOK =
    "live (all chains): 4 chain(s); 3 legacy rows attested by checkpoint C1 (2025-03-14); 14 "
    "rows individually verified; pre-tenancy epoch sealed by S1; chain ok\n";

TEST(PoolerTest, LivePlaneThroughATransactionPooler) {
  Bouncer bouncer(false);
  // The configuration's pooler mode is the platform's; the run verifies the same either way.
  for (std::string pooler_mode : {"session", "transaction"}) {
    std::map<std::string, std::string> env = {{"SORRELBAY_DATABASE_POOLER_MODE", pooler_mode}};
    RunResult ok = Verify(bouncer.Through(SeededDB(Fault::kNone, true)), {}, env);
    EXPECT_EQ(ok.status, 0) << pooler_mode << ": " << ok.err;
    EXPECT_EQ(ok.out, kLiveOK) << pooler_mode;

    RunResult bad = Verify(bouncer.Through(SeededDB(Fault::kChangedMetadata, false)), {}, env);
    EXPECT_EQ(bad.status, 1) << pooler_mode << ": " << bad.err;
    EXPECT_EQ(bad.err, "VERIFY FAIL: audit: workspace w-b: hash mismatch at w-b-2 (row 1)\n");
  }
}

TEST(PoolerTest, SandboxThroughAPoolerThatRefusesOptions) {
  Bouncer bouncer(false);
  RunResult r = Verify(bouncer.Through(SeededDB(Fault::kNone, true)), {"--mode", "sandbox"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("db: pgdb: ping: ")) << r.err;
  EXPECT_NE(r.err.find("unsupported startup parameter: options"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(PoolerTest, SandboxThroughAPoolerThatDropsTheSearchPath) {
  // The pooler drops the search path the connection asked for; the transaction's own pins
  // the sandbox plane, so the altered sandbox chain is read (and the intact live one is not).
  Bouncer bouncer(true);
  RunResult r = Verify(bouncer.Through(SeededDB(Fault::kNone, true)), {"--mode", "sandbox"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "VERIFY FAIL: audit: pre-tenancy epoch: hash mismatch at SB2 (row 1)\n");
}

// The name of the database at `url`, a URL of the test server.
std::string DatabaseName(const std::string& url) {
  std::string name = url.substr(std::string("postgresql:///").size());
  return name.substr(0, name.find('?'));
}

TEST(PoolerTest, LivePlaneUnderARoleSearchPathOfTheSandbox) {
  // A role whose default search path is the sandbox: the live run must still read the live
  // table, where a row is altered, and not the intact sandbox chain.
  std::string url = SeededDB(Fault::kChangedMetadata, false);
  std::string role = "av_sandbox_role_" + std::to_string(getpid());
  testing_support::ExecSQL(url, "DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role +
                                    " LOGIN SUPERUSER; ALTER ROLE " + role + " IN DATABASE \"" +
                                    DatabaseName(url) + "\" SET search_path = sandbox");
  std::string as_role = url;
  as_role.replace(as_role.find("user=postgres"), 13, "user=" + role);
  RunResult r = Verify(as_role, {});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "VERIFY FAIL: audit: workspace w-b: hash mismatch at w-b-2 (row 1)\n");
  // The sandbox run of the same role reads the sandbox plane, as asked.
  RunResult sandbox = Verify(as_role, {"--mode", "sandbox"});
  EXPECT_EQ(sandbox.status, 0) << sandbox.err;
  testing_support::ExecSQL(testing_support::ServerURL(), "DROP ROLE " + role);
}

TEST(PoolerTest, ATemporaryTableLeftOnAPooledSessionIsNeverRead) {
  // Another client of the pooler leaves a temporary action_logs holding an intact copy of
  // the log on a server session; the live table has an altered row.
  Bouncer bouncer(false);
  std::string url = SeededDB(Fault::kChangedMetadata, false);
  testing_support::ExecSQL(url,
                           "CREATE SCHEMA intact; CREATE TABLE intact.action_logs "
                           "(LIKE public.action_logs INCLUDING ALL)");
  testing_support::InsertRows(url, "intact", testing_support::StandardLog(kMaster));
  std::string through = bouncer.Through(url);
  testing_support::ExecSQL(through,
                           "CREATE TEMP TABLE action_logs AS SELECT * FROM intact.action_logs");
  // The pool holds that one server session, so the next client is handed it.
  {
    testing_support::ConnPtr next = testing_support::Connect(through);
    PGresult* res = PQexec(next.get(), "SELECT to_regclass('pg_temp.action_logs') IS NOT NULL");
    ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK);
    ASSERT_STREQ(PQgetvalue(res, 0, 0), "t")
        << "the session with the temporary table was not reused";
    PQclear(res);
  }
  for (std::string pooler_mode : {"session", "transaction"}) {
    RunResult r = Verify(through, {}, {{"SORRELBAY_DATABASE_POOLER_MODE", pooler_mode}});
    EXPECT_EQ(r.status, 1) << pooler_mode << ": " << r.err;
    EXPECT_EQ(r.err, "VERIFY FAIL: audit: workspace w-b: hash mismatch at w-b-2 (row 1)\n");
  }
}

TEST(PoolerTest, ALatin1DatabaseThroughThePoolerReadsTheSameText) {
  // Rows with text outside ASCII, under a database whose client encoding is LATIN1: the
  // pooler hands out server sessions set to it, and the verifier must still read UTF-8.
  Bouncer bouncer(false);
  std::string url = SeededDB(Fault::kNone, false);
  testing_support::ChainWriter w(std::string(kMaster), "w-\xc3\xa9", int64_t{1741910400} * 1000000);
  w.Current("\xc3\xa9-1", [](testing_support::SeedRow& r) { r.actor = "user:jos\xc3\xa9"; });
  w.Current("\xc3\xa9-2");
  testing_support::InsertRows(url, "public", w.rows());
  testing_support::ExecSQL(
      url, "ALTER DATABASE \"" + DatabaseName(url) + "\" SET client_encoding = 'LATIN1'");
  for (std::string pooler_mode : {"session", "transaction"}) {
    std::map<std::string, std::string> env = {{"SORRELBAY_DATABASE_POOLER_MODE", pooler_mode},
                                              {"PGCLIENTENCODING", "LATIN1"}};
    RunResult all = Verify(bouncer.Through(url), {}, env);
    EXPECT_EQ(all.status, 0) << pooler_mode << ": " << all.err;
    RunResult one = Verify(bouncer.Through(url), {"--workspace", "w-\xc3\xa9"}, env);
    EXPECT_EQ(one.status, 0) << pooler_mode << ": " << one.err;
    EXPECT_NE(one.out.find("2 rows individually verified"), std::string::npos) << one.out;
  }
}

}  // namespace
}  // namespace av
