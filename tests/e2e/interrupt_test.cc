// An interrupt while the archive road waits for its file's bytes: the run ends at once, says so
// instead of a verdict, and exits with 128 + the signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/json_report.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::RunOptions;
using testing_support::RunResult;

constexpr std::string_view kLine = "audit-verify: interrupted; nothing was verified\n";

// Runs the verifier on a named pipe that this process holds open but never writes to, so
// that it waits for the archive's first bytes, and sends `signal` after two seconds: long
// enough for a program built with the sanitizers, on a loaded machine, to be listening.
RunResult InterruptedOnAPipe(std::vector<std::string> args, int signal, bool terminal) {
  const std::string fifo = testing_support::TempDir() + "/export.tar.gz";
  if (mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
  // Open for reading and writing, which does not wait for a peer: a writer is there.
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (writer < 0) ADD_FAILURE() << "open the pipe";
  args.insert(args.begin(), {testing_support::BinaryPath(), "--archive", fifo});
  RunOptions options;
  options.env = {{"TERM", "xterm"}};
  options.err_on_terminal = terminal;
  options.signal = signal;
  options.signal_after_micros = 2'000'000;
  options.timeout_seconds = 30;
  RunResult r = testing_support::RunProgram(args, options);
  if (writer >= 0) close(writer);
  return r;
}

TEST(ArchiveInterruptTest, EndsAtOnceWithTheSignalsStatus) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const auto start = std::chrono::steady_clock::now();
    // On a terminal the line that might hold progress is erased first.
    RunResult r = InterruptedOnAPipe({}, signal, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 128 + signal);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\r\x1b[K" + std::string(kLine));

    r = InterruptedOnAPipe({"--quiet", "--workspace", "w"}, signal, false);
    EXPECT_EQ(r.status, 128 + signal);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "audit-verify: --workspace applies to the database run; ignored with --archive\n" +
                  std::string(kLine));

    r = InterruptedOnAPipe({"--format=json", "--config", "c.yaml"}, signal, false);
    EXPECT_EQ(r.status, 128 + signal);
    EXPECT_EQ(r.err, "");
    const std::string sig = signal == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_NE(r.out.find("\"verdict\":\"interrupted\""), std::string::npos) << r.out;
    testing_support::ExpectValidReport(r.out);
    EXPECT_NE(r.out.find("\"exit_status\":" + std::to_string(128 + signal)), std::string::npos);
    EXPECT_NE(r.out.find("\"failure\":{\"signal\":\"" + sig + "\"}"), std::string::npos);
    EXPECT_NE(r.out.find("\"road\":\"archive\""), std::string::npos);
    EXPECT_NE(r.out.find("\"notices\":[\"--config applies to the database run; ignored with "
                         "--archive\"]"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace av
