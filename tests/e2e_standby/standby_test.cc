// Verifying on a hot standby: every road answers as on the primary, and a read the standby
// cancels to replay the primary's changes (a recovery conflict) ends the run with status 2
// and one line naming the cause and the settings that avoid it, never with a verdict.
//
// Each test makes a primary and a streaming standby of its own (scripts/pg-throwaway), so
// that the standby's settings and the primary's vacuuming concern no other test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "pgdb/db.h"
#include "pgdb/pool.h"
#include "support/audit_seed.h"
#include "support/json_report.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::Fault;
using testing_support::RunResult;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";

// The line of a run that a recovery conflict stopped.
constexpr std::string_view kConflictLine =
    "db: the standby cancelled the read to replay changes from the primary (a recovery "
    "conflict); set hot_standby_feedback = on, or raise max_standby_streaming_delay, on the "
    "standby\n";

class StandbyTest : public testing::Test {
 protected:
  // The servers live under the build directory, in a directory named after the test, so
  // that a run killed before TearDown leaves them where the next run of the test stops and
  // wipes them.
  void SetUp() override {
    dir_ = testing_support::BuildDir() + "/standby/" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    primary_ = testing_support::StartPrivateServer(dir_ + "/p");
    standby_ = testing_support::StartStandby(dir_ + "/s", dir_ + "/p");
  }
  void TearDown() override {
    if (dir_.empty()) return;
    testing_support::StopPrivateServer(dir_ + "/s");
    testing_support::StopPrivateServer(dir_ + "/p");
    std::error_code ignored;
    std::filesystem::remove(dir_, ignored);
  }

  // A database on the primary holding the standard log with `fault`, and a table of rows to
  // delete; returns its name once the standby has replayed it.
  std::string Seeded(const std::string& name, Fault fault) {
    testing_support::ExecSQL(primary_, "CREATE DATABASE " + name);
    const std::string url = Primary(name);
    testing_support::CreateAuditTables(url);
    testing_support::InsertRows(url, "public", testing_support::StandardLog(kMaster, fault));
    testing_support::ExecSQL(url,
                             "CREATE TABLE churn AS SELECT g AS n FROM generate_series(1, 1000) g");
    testing_support::AwaitReplay(primary_, standby_);
    return name;
  }

  std::string Primary(const std::string& db) const {
    return testing_support::DatabaseURL(primary_, db);
  }
  std::string Standby(const std::string& db) const {
    return testing_support::DatabaseURL(standby_, db);
  }

  // Sets the standby's max_standby_streaming_delay: how long its replay waits for reads
  // that need rows the primary removed before it cancels them.
  void SetStandbyDelay(std::string_view delay) {
    testing_support::ExecSQL(
        standby_, "ALTER SYSTEM SET max_standby_streaming_delay = '" + std::string(delay) + "'");
    testing_support::ExecSQL(standby_, "SELECT pg_reload_conf()");
  }

  // Deletes and vacuums away, on the primary, rows that every snapshot taken on the standby
  // before now still sees: replaying their removal conflicts with reads under those
  // snapshots. Returns once the standby has replayed it.
  void RemoveRowsStandbyReadsNeed(const std::string& db) {
    testing_support::ExecSQL(Primary(db), "DELETE FROM churn");
    testing_support::ExecSQL(Primary(db), "VACUUM churn");
    testing_support::AwaitReplay(primary_, standby_);
  }

  std::string dir_, primary_, standby_;
};

// Waits up to 30 s until `n` statements sleep in a paused read on the server at `url`.
bool AwaitPaused(const std::string& url, int n) {
  for (int i = 0; i < 300; i++) {
    if (std::stoi(testing_support::QueryText(
            url, "SELECT count(*)::text FROM pg_stat_activity WHERE wait_event = 'PgSleep'")) >=
        n) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// What a run printed and how it ended, for comparing two runs in one assertion.
std::string Shown(const RunResult& r) {
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

TEST_F(StandbyTest, EveryRoadAnswersAsOnThePrimary) {
  for (Fault fault : {Fault::kNone, Fault::kChangedMetadata, Fault::kNullWorkspace}) {
    const std::string db = Seeded("log_" + std::to_string(static_cast<int>(fault)), fault);
    SCOPED_TRACE(db);
    const std::string primary_state = testing_support::TempDir() + "/state.json";
    const std::string standby_state = testing_support::TempDir() + "/state.json";
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"--jobs", "3"}, {"--snapshot"}, {"--state"}, {"--state"}}) {
      std::vector<std::string> on_primary = args, on_standby = args;
      if (!args.empty() && args[0] == "--state") {
        // Twice: the second run checks the heads the first one recorded.
        on_primary.push_back(primary_state);
        on_standby.push_back(standby_state);
      }
      const RunResult want = testing_support::RunVerifier(Primary(db), kMaster, on_primary);
      EXPECT_EQ(want.status, fault == Fault::kNone            ? 0
                             : fault == Fault::kNullWorkspace ? 2
                                                              : 1)
          << want.err;
      const RunResult got = testing_support::RunVerifier(Standby(db), kMaster, on_standby);
      EXPECT_EQ(Shown(got), Shown(want)) << testing::PrintToString(args);
    }
  }
}

TEST_F(StandbyTest, AChainSplitOverWorkersAnswersAsOnThePrimary) {
  // A chain large enough to be read in parts, and the state it is checked against: on the
  // standby as on the primary, whose answer is also the one-worker answer.
  testing_support::ExecSQL(primary_, "CREATE DATABASE big");
  const std::string url = Primary("big");
  testing_support::CreateAuditTables(url);
  testing_support::ChainWriter big(std::string(kMaster), "w-big", int64_t{1741910400} * 1000000);
  testing_support::CopyRows(url, "public", [&](const auto& sink) {
    big.StreamTo([&](const testing_support::SeedRow& r) { sink(r); });
    for (int i = 0; i < 60000; i++) big.Current("big-" + std::to_string(100000 + i));
  });
  testing_support::ExecSQL(url, "ANALYZE action_logs");
  testing_support::AwaitReplay(primary_, standby_);
  const std::string primary_state = testing_support::TempDir() + "/state.json";
  const std::string standby_state = testing_support::TempDir() + "/state.json";
  for (std::vector<std::string> args : {std::vector<std::string>{"--jobs", "1"},
                                        {"--jobs", "2", "--state"},
                                        {"--jobs", "2", "--state"},
                                        {"--jobs", "2", "--workspace", "w-big"}}) {
    std::vector<std::string> on_primary = args, on_standby = args;
    if (args.back() == "--state") {
      on_primary.push_back(primary_state);
      on_standby.push_back(standby_state);
    }
    const RunResult want = testing_support::RunVerifier(url, kMaster, on_primary);
    EXPECT_EQ(want.status, 0) << want.err;
    const RunResult got = testing_support::RunVerifier(Standby("big"), kMaster, on_standby);
    EXPECT_EQ(Shown(got), Shown(want)) << testing::PrintToString(args);
  }
}

TEST_F(StandbyTest, ARecoveryConflictIsStatusTwoWithOneLine) {
  SetStandbyDelay("10ms");
  // The workspace chains' reads pause at their second row, long enough for the primary to
  // remove rows their snapshots need. With three jobs every worker ends up paused in one of
  // them, helpers among them; with --state the file must stay as it was.
  struct Case {
    std::vector<std::string> args;
    int paused;
  } cases[] = {
      {{}, 1},
      {{"--jobs", "3"}, 3},
      {{"--snapshot"}, 1},
      {{"--state", "STATE"}, 1},
      {{"--format", "json"}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::string db = Seeded("conflict_" + std::to_string(n++), Fault::kNone);
    testing_support::PauseReadsAt(Primary(db), "'w-a-2', 'w-b-2', 'w-c-2'", 60);
    testing_support::AwaitReplay(primary_, standby_);
    std::vector<std::string> args = c.args;
    const std::string state = testing_support::TempDir() + "/state.json";
    for (std::string& a : args) {
      if (a == "STATE") a = state;
    }
    auto run = std::async(std::launch::async,
                          [&] { return testing_support::RunVerifier(Standby(db), kMaster, args); });
    ASSERT_TRUE(AwaitPaused(Standby(db), c.paused));
    RemoveRowsStandbyReadsNeed(db);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the standby did not cancel the paused read";
    const RunResult r = run.get();
    EXPECT_EQ(r.status, 2) << r.err;
    if (!args.empty() && args.back() == "json") {
      const RunResult text{.status = 2, .out = "", .err = std::string(kConflictLine)};
      base::json::Value doc = testing_support::ExpectJsonReport(r, text, "database");
      EXPECT_EQ(testing_support::MemberText(doc, "failure.error"),
                kConflictLine.substr(0, kConflictLine.size() - 1));
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kConflictLine);
    }
    EXPECT_FALSE(std::filesystem::exists(state));
  }
}

// A standby ends a session idle inside a transaction whose snapshot a replayed removal
// conflicts with (a FATAL error rather than a cancelled statement): the connection's next
// statement fails with the recovery conflict's kind all the same.
TEST_F(StandbyTest, AConflictEndingAnIdleTransactionIsStillNamed) {
  SetStandbyDelay("10ms");
  const std::string db = Seeded("idle", Fault::kNone);
  auto pool = pgdb::Open(pgdb::Context::Background(), {.URL = Standby(db)});
  ASSERT_TRUE(pool) << pool.error().text();
  const pgdb::Context ctx = pgdb::Context::Background().WithTimeout(std::chrono::seconds(30));
  auto tx = (*pool)->Begin(ctx);
  ASSERT_TRUE(tx) << tx.error().text();
  ASSERT_TRUE((*tx)->Exec(ctx, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"));
  int64_t rows = 0, pid = 0;
  ASSERT_TRUE(
      (*tx)->QueryRow(ctx, "SELECT count(*), pg_backend_pid() FROM churn")->Scan({&rows, &pid}));
  EXPECT_EQ(rows, 1000);
  RemoveRowsStandbyReadsNeed(db);
  // The standby ends the session once the replay has waited out the delay.
  const std::string gone =
      "SELECT (count(*) = 0)::text FROM pg_stat_activity WHERE pid = " + std::to_string(pid);
  for (int i = 0; i < 300 && testing_support::QueryText(Standby(db), gone) != "true"; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(testing_support::QueryText(Standby(db), gone), "true");
  auto st = (*tx)->QueryRow(ctx, "SELECT count(*) FROM churn")->Scan({&rows});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(pgdb::kRecoveryConflict)) << st.error().text();
}

}  // namespace
}  // namespace av
