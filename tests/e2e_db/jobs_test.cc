#include <libpq-fe.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stopped_server.h"
#include "support/audit_seed.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::Fault;
using testing_support::RunResult;
using testing_support::SeedRow;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";
constexpr int64_t kStart = int64_t{1741942800} * 1000000;

RunResult Verify(const std::string& url, std::vector<std::string> args) {
  return testing_support::RunVerifier(url, kMaster, std::move(args));
}

std::string Seeded(const std::vector<SeedRow>& rows) {
  std::string url = testing_support::CreateDatabase("e2e_jobs");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", rows);
  return url;
}

// A workspace chain of `n` current rows "<ws>-1".."<ws>-n"; `alter` (1-based, 0 for none)
// is changed after hashing.
std::vector<SeedRow> Workspace(const std::string& ws, int n, int alter, int64_t start) {
  testing_support::ChainWriter w(std::string(kMaster), ws, start);
  for (int i = 1; i <= n; i++) w.Current(ws + "-" + std::to_string(i));
  if (alter > 0) w.rows()[alter - 1].actor = "user:mallory";
  return w.rows();
}

// The number of statements sleeping in a paused read on the server.
int Sleeping(const std::string& url) {
  testing_support::ConnPtr c = testing_support::Connect(url);
  PGresult* res =
      PQexec(c.get(), "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'");
  int n = PQresultStatus(res) == PGRES_TUPLES_OK ? std::stoi(PQgetvalue(res, 0, 0)) : -1;
  PQclear(res);
  return n;
}

// Waits up to 30 s until `n` or more statements sleep in a paused read; false if they never do.
bool AwaitPaused(const std::string& url, int n) {
  for (int i = 0; i < 300; i++) {
    if (Sleeping(url) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(JobsTest, SameAnswerAsTheSequentialRun) {
  // Every fault of the verifier's table, and the intact log: with --jobs 3 and with
  // --snapshot the run prints exactly what the sequential run prints.
  for (Fault fault :
       {Fault::kNone, Fault::kFirstRowPrevHash, Fault::kDeletedRow, Fault::kChangedMetadata,
        Fault::kSwappedHashes, Fault::kUnknownKeyVersion, Fault::kCanonVersion3,
        Fault::kLegacyInWorkspace, Fault::kLegacyAfterCheckpoint, Fault::kMissingCheckpoint,
        Fault::kCheckpointUpperDigest, Fault::kSecondCheckpoint, Fault::kSealCountMismatch,
        Fault::kRowAfterSeal, Fault::kForeignRow, Fault::kNullWorkspace}) {
    std::string url = Seeded(testing_support::StandardLog(kMaster, fault));
    RunResult want = Verify(url, {});
    EXPECT_EQ(want.status, fault == Fault::kNone            ? 0
                           : fault == Fault::kNullWorkspace ? 2
                                                            : 1)
        << want.err;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--jobs", "3"}, std::vector<std::string>{"--snapshot"},
          std::vector<std::string>{"--jobs=2", "--snapshot"}}) {
      RunResult got = Verify(url, args);
      EXPECT_EQ(got.status, want.status) << args[0] << ": " << got.err;
      EXPECT_EQ(got.out, want.out) << args[0];
      EXPECT_EQ(got.err, want.err) << args[0];
    }
  }
}

TEST(JobsTest, BrokenPreTenancyChainIsReportedBeforeAListingError) {
  // The sequential run reads the pre-tenancy chain before it lists the workspaces, which a
  // workspace row without workspace id makes fail.
  std::string url = Seeded(testing_support::StandardLog(kMaster, Fault::kDeletedRow));
  testing_support::ExecSQL(url, "UPDATE action_logs SET workspace_id = NULL WHERE id = 'w-a-1'");
  RunResult want = Verify(url, {});
  EXPECT_EQ(want.status, 1) << want.err;
  for (std::string jobs : {"2", "3"}) {
    RunResult got = Verify(url, {"--jobs", jobs});
    EXPECT_EQ(got.status, want.status) << got.err;
    EXPECT_EQ(got.err, want.err);
  }
}

TEST(JobsTest, FirstFailingChainInListingOrderIsReported) {
  // w1 fails at its last row, long after w2 failed at its first.
  std::vector<SeedRow> rows = Workspace("w1", 3000, 3000, kStart);
  for (const SeedRow& r : Workspace("w2", 3, 1, kStart)) rows.push_back(r);
  for (const SeedRow& r : Workspace("w3", 3, 0, kStart)) rows.push_back(r);
  std::string url = Seeded(rows);
  for (std::string jobs : {"1", "2", "3", "4"}) {
    RunResult r = Verify(url, {"--jobs", jobs});
    EXPECT_EQ(r.status, 1) << jobs;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "VERIFY FAIL: audit: workspace w1: hash mismatch at w1-3000 (row 2999)\n")
        << jobs;
  }
}

TEST(JobsTest, OutstandingQueriesAreCancelledOnceTheAnswerIsCertain) {
  // w2's query would sleep for 100 s; w1's failure decides the run, which then ends at once.
  std::vector<SeedRow> rows = Workspace("w1", 2, 1, kStart);
  for (const SeedRow& r : Workspace("w2", 3, 0, kStart)) rows.push_back(r);
  std::string url = Seeded(rows);
  testing_support::PauseReadsAt(url, "'w2-2'", 100);
  auto start = std::chrono::steady_clock::now();
  RunResult r = Verify(url, {"--jobs", "3"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 1);
  // The first keyed row of its chain: the hint that a wrong key fails there too follows.
  EXPECT_EQ(r.err,
            "VERIFY FAIL: audit: workspace w1: hash mismatch at w1-1 (row 0)\n"
            "hint: w1-1 is the first keyed row of its chain: a wrong secret key (secret_key, "
            "SORRELBAY_SECRET_KEY) or audit key set (secrets.audit_keys) gives the same "
            "failure as an edited row; it was checked with key version 2\n");
  // The cancelled statement ends on the server too (allowing it a moment to go).
  int sleeping = Sleeping(url);
  for (int i = 0; i < 50 && sleeping != 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sleeping = Sleeping(url);
  }
  EXPECT_EQ(sleeping, 0);
}

TEST(JobsTest, RowsAppendedDuringTheRunAreNotSeen) {
  // The pre-tenancy chain and w1 pause while a row that breaks w2's chain is appended; w2 is
  // read after that, from the snapshot taken before it.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--jobs", "2"}, std::vector<std::string>{"--snapshot"}}) {
    testing_support::ChainWriter pre(std::string(kMaster), "", kStart);
    pre.Current("P1");
    std::vector<SeedRow> rows = pre.rows();
    for (const SeedRow& r : Workspace("w1", 2, 0, kStart)) rows.push_back(r);
    for (const SeedRow& r : Workspace("w2", 2, 0, kStart)) rows.push_back(r);
    std::string url = Seeded(rows);
    testing_support::PauseReadsAt(url, "'P1', 'w1-1'", 3);
    auto run = std::async(std::launch::async, [&] { return Verify(url, args); });
    ASSERT_TRUE(AwaitPaused(url, 1));
    testing_support::ExecSQL(url, R"(
      CREATE TABLE extra AS SELECT * FROM action_logs WHERE id = 'w2-2';
      UPDATE extra SET id = 'w2-3', created_at = created_at + interval '1 day';
      INSERT INTO action_logs SELECT * FROM extra;)");
    RunResult r = run.get();
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out,
              "live (all chains): 3 chain(s); 0 legacy rows no checkpoint (no legacy "
              "rows); 5 rows individually verified; chain ok\n")
        << args[0];
    // Without a snapshot the appended row is read, and breaks the chain.
    RunResult later = Verify(url, {});
    EXPECT_EQ(later.status, 1) << later.err;
  }
}

TEST(JobsTest, ServerStoppedMidRunIsStatusTwo) {
  std::string dir = testing_support::TempDir() + "/pg";
  std::string url = testing_support::StartPrivateServer(dir);
  testing_support::CreateAuditTables(url);
  std::vector<SeedRow> rows;
  for (std::string ws : {"w1", "w2", "w3", "w4"}) {
    for (const SeedRow& r : Workspace(ws, 3, 0, kStart)) rows.push_back(r);
  }
  testing_support::InsertRows(url, "public", rows);
  testing_support::PauseReadsAt(url, "'w2-2', 'w3-2'", 100);
  auto run = std::async(std::launch::async, [&] { return Verify(url, {"--jobs", "3"}); });
  StopServerAndExpectReadError(dir, AwaitPaused(url, 1), run);
}

}  // namespace
}  // namespace av
