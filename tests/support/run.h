// Runs a program the way a person would and captures what it printed, for tests that check
// the built binary's exit status and both output streams.
#ifndef AUDIT_VERIFY_TESTS_SUPPORT_RUN_H_
#define AUDIT_VERIFY_TESTS_SUPPORT_RUN_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace av::testing_support {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number when killed by a signal
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

struct RunOptions {
  std::string dir;                         // working directory; empty keeps the current one
  std::map<std::string, std::string> env;  // variables set on top of a cleared environment
  bool inherit_env = false;                // start from this process's environment instead
  std::string stdin_text;                  // written to the program's standard input
  int timeout_seconds = 120;               // the program is killed after this long
  int64_t kill_after_micros = 0;           // when not 0, the program is killed (SIGKILL)
                                           // this long after it starts
  int64_t signal_after_micros = 0;         // when not 0, `signal` is sent to the program
  int signal = 0;                          // this long after it starts (once)
  // Standard error is a pseudo-terminal (in raw mode, so bytes pass unchanged) instead of a
  // pipe; RunResult::err holds what the program wrote to it.
  bool err_on_terminal = false;
};

// Runs `argv[0]` with the given arguments and returns its status and output. PATH is kept
// so that helper programs are found even with a cleared environment.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// The path of the built audit-verify program.
std::string BinaryPath();

// The path of a built developer tool, e.g. "jcs", next to the program.
std::string ToolPath(const std::string& name);

// The repository's top directory.
std::string SourceDir();

// The build directory.
std::string BuildDir();

// The cpack program of the CMake that configured the build.
std::string CpackPath();

// Runs the built audit-verify with `args` against the database at `url`, with `master` as
// the platform's secret key: a cleared environment holding those two settings and `env`
// (which may override them), in a fresh temporary directory.
RunResult RunVerifier(const std::string& url, std::string_view master,
                      std::vector<std::string> args, std::map<std::string, std::string> env = {});

// A fresh, empty temporary directory, removed when the process exits.
std::string TempDir();

}  // namespace av::testing_support

#endif  // AUDIT_VERIFY_TESTS_SUPPORT_RUN_H_
