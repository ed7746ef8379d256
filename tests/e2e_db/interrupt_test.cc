// Ctrl-C and SIGTERM in the middle of a database run: the server's statements are cancelled,
// the progress line erased, the interrupt said instead of a verdict, the state file left as it
// was, and the run ends with 128 + the signal.
#include <libpq-fe.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_value.h"
#include "support/audit_seed.h"
#include "support/json_report.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
namespace {

// The whole content of the file at `path`; empty when it cannot be read.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using testing_support::RunOptions;
using testing_support::RunResult;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";
constexpr int64_t kStart = int64_t{1741942800} * 1000000;
constexpr std::string_view kLine = "audit-verify: interrupted; nothing was verified\n";

// A pre-tenancy chain and two workspace chains of 20000 current rows each: long enough for a
// run to take a while.
std::string LongLog() {
  std::string url = testing_support::CreateDatabase("e2e_interrupt");
  testing_support::CreateAuditTables(url);
  testing_support::CopyRows(url, "public", [](const auto& sink) {
    int64_t start = kStart;
    for (std::string ws : {"", "w-a", "w-b"}) {
      testing_support::ChainWriter w(std::string(kMaster), ws, start);
      w.StreamTo(sink);
      for (int i = 0; i < 20000; i++) w.Current((ws.empty() ? "p" : ws) + "-" + std::to_string(i));
      start += int64_t{86400} * 1000000;
    }
  });
  return url;
}

// The server's statements that wait for a lock on a relation, but for this test's own.
int WaitingForALock(const std::string& url) {
  testing_support::ConnPtr c = testing_support::Connect(url);
  PGresult* res = PQexec(c.get(),
                         "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                         "AND pid <> pg_backend_pid()");
  const int n = PQresultStatus(res) == PGRES_TUPLES_OK ? std::stoi(PQgetvalue(res, 0, 0)) : -1;
  PQclear(res);
  return n;
}

// Runs the verifier with standard error on a terminal and sends `signal` after `after`.
RunResult Interrupted(const std::string& url, std::vector<std::string> args, int signal,
                      std::chrono::microseconds after) {
  args.insert(args.begin(), testing_support::BinaryPath());
  RunOptions options;
  options.dir = testing_support::TempDir();
  options.env = {{"TERM", "xterm"},
                 {"SORRELBAY_DATABASE_URL", url},
                 {"SORRELBAY_SECRET_KEY", std::string(kMaster)}};
  options.err_on_terminal = true;
  options.signal = signal;
  options.signal_after_micros = after.count();
  options.timeout_seconds = 60;
  return testing_support::RunProgram(args, options);
}

// Signals in the middle of reading a long log: the progress line is erased, the interrupt
// said, no verdict given, and the state file of an earlier run left as it was.
TEST(InterruptTest, MidRunTheRunStopsSaysSoAndKeepsTheState) {
  const std::string url = LongLog();
  // A state file from a run that verified everything; its length tells how long a run takes.
  const std::string state = testing_support::TempDir() + "/state.json";
  const auto start = std::chrono::steady_clock::now();
  const RunResult first = testing_support::RunVerifier(url, kMaster, {"--state", state});
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_GT(whole, std::chrono::milliseconds(300)) << "the log is too short to be interrupted";
  const std::string recorded = Contents(state);
  ASSERT_FALSE(recorded.empty());
  const auto recorded_time = std::filesystem::last_write_time(state);

  struct Case {
    const char* name;
    int signal;
    std::vector<std::string> args;
  } cases[] = {
      {"SIGINT", SIGINT, {"--state", state}},
      {"SIGTERM", SIGTERM, {"--state", state}},
      {"SIGTERM, on several connections", SIGTERM, {"--state", state, "--jobs", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = Interrupted(url, c.args, c.signal, whole / 3);
    EXPECT_EQ(r.status, 128 + c.signal) << r.err;
    EXPECT_EQ(r.out, "") << "no verdict";
    // The progress line was drawn, then erased just before the interrupt's line.
    EXPECT_NE(r.err.find(" rows verified, "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\r\x1b[K" + std::string(kLine))) << r.err;
    EXPECT_EQ(r.err.find("VERIFY"), std::string::npos) << r.err;
    EXPECT_EQ(Contents(state), recorded) << "the state file is untouched";
    EXPECT_EQ(std::filesystem::last_write_time(state), recorded_time);
  }
}

// Signals while the run's statements wait on the server (for a lock another session holds):
// the statements are cancelled there, and the JSON report says the run was interrupted.
TEST(InterruptTest, WaitingStatementsAreCancelledOnTheServer) {
  std::string url = testing_support::CreateDatabase("e2e_interrupt");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", testing_support::StandardLog(kMaster));
  testing_support::ConnPtr holder = testing_support::Connect(url);
  PQclear(PQexec(holder.get(), "BEGIN; LOCK TABLE action_logs IN ACCESS EXCLUSIVE MODE"));

  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const RunResult text = Interrupted(url, {}, signal, std::chrono::milliseconds(1500));
    EXPECT_EQ(text.status, 128 + signal) << text.err;
    EXPECT_EQ(text.out, "");
    EXPECT_TRUE(text.err.ends_with(kLine)) << text.err;
    for (int i = 0; i < 50 && WaitingForALock(url) != 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(WaitingForALock(url), 0) << "the waiting statement is cancelled on the server";

    const RunResult r = Interrupted(url, {"--format", "json", "--mode", "Live"}, signal,
                                    std::chrono::milliseconds(1500));
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_EQ(r.err.find("audit-verify:"), std::string::npos) << "nothing said in text: " << r.err;
    auto doc = base::json::Parse(r.out.substr(0, r.out.find('\n')));
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one document: " << r.out;
    testing_support::ExpectValidReport(r.out);
    using testing_support::MemberText;
    EXPECT_EQ(MemberText(*doc, "verdict"), "interrupted");
    EXPECT_EQ(MemberText(*doc, "exit_status"), std::to_string(128 + signal));
    EXPECT_EQ(MemberText(*doc, "road"), "database");
    EXPECT_EQ(MemberText(*doc, "message"), "audit-verify: interrupted; nothing was verified");
    EXPECT_EQ(MemberText(*doc, "failure.signal"), signal == SIGINT ? "SIGINT" : "SIGTERM");
    const base::json::Value* notices = doc->Find("notices");
    ASSERT_NE(notices, nullptr) << "the notices told before the interrupt are kept";
    ASSERT_EQ(notices->elements().size(), 1u);
    EXPECT_EQ(notices->elements()[0].text(),
              "unknown --mode \"Live\" (want live or sandbox): the live plane is verified");
  }
  PQclear(PQexec(holder.get(), "ROLLBACK"));
}

}  // namespace
}  // namespace av
