// The progress line of the archive road, seen through a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "support/archive_writer.h"
#include "support/json_report.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::ArchivePlan;
using testing_support::BinaryPath;
using testing_support::RunOptions;
using testing_support::RunProgram;

// Checks the progress line the verifier writes to standard error when that stream is a terminal.
// The line is absent in a pipe and rewritten in place with carriage returns. It is erased before
// the run ends, updated at most about ten times a second, and leaves the report unchanged.
// --quiet, NO_PROGRESS and TERM=dumb turn it off, while the JSON form keeps it. Count counts
// occurrences, overlapping ones included, since each search restarts one byte past the last match;
// the first test uses it to count rewrites from the carriage returns.
size_t Count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

TEST(ArchiveProgress, ShownOnATerminalAndClearedBeforeTheReport) {
  ArchivePlan plan;
  // 80000 rows, so the run lasts long enough for at least one update.
  plan.segments = {40000, 40000};
  const std::string path =
      testing_support::WriteArchiveFile(plan, testing_support::TempDir(), "a.tar.gz");
  const std::vector<std::string> argv = {BinaryPath(), "--archive", path, "--public-key",
                                         plan.manifest_key.PublicHex()};
  // The same arguments into a pipe give the baseline report and show that no progress text goes to
  // a non-terminal.
  const auto piped = RunProgram(argv);
  ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
  EXPECT_EQ(piped.err, "") << "no progress into a pipe";

  RunOptions tty;
  tty.err_on_terminal = true;
  tty.env = {{"TERM", "xterm"}};
  const auto start = std::chrono::steady_clock::now();
  const auto r = RunProgram(argv, tty);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, piped.out) << "the report is unchanged";
  // Each update rewrites the line in place; the last write erases it.
  ASSERT_TRUE(r.err.starts_with("\r")) << r.err;
  EXPECT_NE(r.err.find(" rows, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" rows/s"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" read, "), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\r\x1b[K")) << r.err;
  EXPECT_EQ(r.err.find('\n'), std::string::npos) << "the line never scrolls";
  // Each update starts with "\r", and the final erase "\r\x1b[K" adds one more, which the minus
  // one removes.
  const size_t updates = Count(r.err, "\r") - 1;
  EXPECT_GE(updates, 1u);
  // The allowance is truncated tenths of a second plus one: a run of 0.35 seconds may show at most
  // 3 + 1 = 4 updates.
  EXPECT_LE(updates, static_cast<size_t>(seconds * 10) + 1) << "at most ten updates a second";
}

// The switches that keep the terminal quiet, and the JSON form, which keeps the line.
TEST(ArchiveProgress, SwitchesAndEnvironment) {
  ArchivePlan plan;
  const std::string path =
      testing_support::WriteArchiveFile(plan, testing_support::TempDir(), "a.tar.gz");
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::map<std::string, std::string> env;
    bool shown;
  } cases[] = {
      {"terminal", {}, {{"TERM", "xterm"}}, true},
      {"no TERM at all", {}, {}, true},
      {"json keeps the progress line", {"--format", "json"}, {{"TERM", "xterm"}}, true},
      {"--quiet", {"--quiet"}, {{"TERM", "xterm"}}, false},
      {"NO_PROGRESS", {}, {{"TERM", "xterm"}, {"NO_PROGRESS", "1"}}, false},
      {"TERM=dumb", {}, {{"TERM", "dumb"}}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {BinaryPath(), "--archive", path, "--public-key",
                                     plan.manifest_key.PublicHex()};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    RunOptions tty;
    tty.err_on_terminal = true;
    tty.env = c.env;
    const auto r = RunProgram(argv, tty);
    EXPECT_EQ(r.status, 0) << c.name;
    // The JSON document on standard output must stay valid while the progress line goes to
    // standard error.
    if (std::ranges::find(c.extra, "json") != c.extra.end())
      testing_support::ExpectValidReport(r.out);
    if (c.shown) {
      EXPECT_TRUE(r.err.starts_with("\r") && r.err.ends_with("\r\x1b[K"))
          << c.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, "") << c.name;
    }
  }
}

}  // namespace
}  // namespace av
