// The progress line of the database road, seen through a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/audit_seed.h"
#include "support/json_report.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::RunOptions;
using testing_support::RunResult;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";
constexpr int64_t kStart = int64_t{1741942800} * 1000000;

// A log long enough for a run to take a while: a pre-tenancy chain and three workspace
// chains of current rows.
std::string LongLog() {
  std::string url = testing_support::CreateDatabase("e2e_progress");
  testing_support::CreateAuditTables(url);
  testing_support::CopyRows(url, "public", [](const auto& sink) {
    int64_t start = kStart;
    for (std::string ws : {"", "w-a", "w-b", "w-c"}) {
      testing_support::ChainWriter w(std::string(kMaster), ws, start);
      w.StreamTo(sink);
      for (int i = 0; i < 8000; i++) w.Current((ws.empty() ? "p" : ws) + "-" + std::to_string(i));
      start += int64_t{86400} * 1000000;
    }
  });
  return url;
}

// Runs the verifier with standard error on a terminal or, with `terminal` false, a pipe.
RunResult RunOn(const std::string& url, std::vector<std::string> args, bool terminal,
                std::map<std::string, std::string> env = {{"TERM", "xterm"}}) {
  args.insert(args.begin(), testing_support::BinaryPath());
  RunOptions options;
  options.dir = testing_support::TempDir();
  options.env = std::move(env);
  options.env.emplace("SORRELBAY_DATABASE_URL", url);
  options.env.emplace("SORRELBAY_SECRET_KEY", std::string(kMaster));
  options.err_on_terminal = terminal;
  return testing_support::RunProgram(args, options);
}

size_t Count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

// On a terminal the line is drawn, rewritten in place at most ten times a second and erased
// before the report, which is the same as in a pipe; in a pipe nothing but the report
// appears. The same with the chains spread over several connections.
TEST(DatabaseProgress, ShownOnATerminalAndClearedBeforeTheReport) {
  const std::string url = LongLog();
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, std::vector<std::string>{"--jobs", "2"}}) {
    SCOPED_TRACE(args.empty() ? "sequential" : "--jobs 2");
    const RunResult piped = RunOn(url, args, false);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "") << "no progress into a pipe";

    const auto start = std::chrono::steady_clock::now();
    const RunResult r = RunOn(url, args, true);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, piped.out) << "the report is unchanged";
    // Sequentially the total is known only once the workspaces are listed, after the
    // pre-tenancy chain; the snapshot run lists them first.
    const std::string first = args.empty() ? "\r0 of ? chains done, 0 rows verified, "
                                           : "\r0 of 4 chains done, 0 rows verified, ";
    EXPECT_TRUE(r.err.starts_with(first)) << r.err;
    EXPECT_NE(r.err.find(" rows/s, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" elapsed, "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\r\x1b[K")) << r.err;
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << "the line never scrolls";
    const size_t updates = Count(r.err, "\r") - 1;
    EXPECT_LE(updates, static_cast<size_t>(seconds * 10) + 1) << "at most ten updates a second";
  }
}

// The switches and settings that keep the line off a terminal; the JSON form keeps it, and
// its document is unchanged.
TEST(DatabaseProgress, SwitchesAndEnvironment) {
  const std::string url = testing_support::CreateDatabase("e2e_progress");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", testing_support::StandardLog(kMaster));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool shown;
  } cases[] = {
      {"terminal", {}, {{"TERM", "xterm"}}, true},
      {"one workspace", {"--workspace", "w-b"}, {{"TERM", "xterm"}}, true},
      // Written by the piped run, held to by the one on the terminal.
      {"beside the state check",
       {"--state", testing_support::TempDir() + "/state.json"},
       {{"TERM", "xterm"}},
       true},
      {"json keeps the progress line", {"--format", "json"}, {{"TERM", "xterm"}}, true},
      {"--quiet", {"--quiet"}, {{"TERM", "xterm"}}, false},
      {"NO_PROGRESS", {}, {{"TERM", "xterm"}, {"NO_PROGRESS", "1"}}, false},
      {"TERM=dumb", {}, {{"TERM", "dumb"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult piped = RunOn(url, c.args, false, c.env);
    const RunResult r = RunOn(url, c.args, true, c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, piped.out);
    if (std::ranges::find(c.args, "json") != c.args.end())
      testing_support::ExpectValidReport(r.out);
    if (c.shown) {
      EXPECT_TRUE(r.err.starts_with("\r") && r.err.ends_with("\r\x1b[K")) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace av
