// The command line of audit-verify: which road a set of arguments takes, with which values.
#ifndef AUDIT_VERIFY_CLI_COMMAND_LINE_H_
#define AUDIT_VERIFY_CLI_COMMAND_LINE_H_

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "cli/exit_status.h"

namespace av::cli {

// The option values, each as given (empty when not given) or its default.
struct Options {
  std::string config;
  std::string mode;
  std::string workspace;
  std::string epoch;
  std::string state;
  std::string archive;
  std::string public_key;
  std::string public_key_file;
  std::string jobs;  // as given; Plan::jobs holds its value
  bool snapshot = false;
  bool version = false;
  bool list_keys = false;
  // With archive: the exports that follow it, in order (--series and the arguments after
  // it); empty for a run over one archive.
  std::vector<std::string> series;
  bool series_sort = false;  // with series: ordered by first_seq rather than as given
  std::string format;
  bool quiet = false;
  bool explain = false;
  bool incremental = false;
  std::string full_every;  // as given, or its default; Plan::full_every holds its value
};

// What the arguments ask for. For kDone the outcome is fixed already: `status`, and the
// texts for standard output and standard error. For kArchive and kDatabase the road runs
// with `options`.
struct Plan {
  enum class Road { kDone, kArchive, kDatabase };
  Road road = Road::kDone;
  Options options;
  int jobs = 1;  // the database road's connections, from --jobs
  // How long an incremental run may take a chain up at its head before reading it in full
  // again, from --full-every.
  std::chrono::microseconds full_every{};
  ExitStatus status = ExitStatus::kSuccess;
  std::string out;
  std::string err;
  // For kDone: the road whose option checks refused the arguments, so that the refusal can
  // be reported in the chosen form; empty when the command line itself was at fault.
  std::string refused_road;
  // What the road ignores of the arguments, each said as a notice when it runs (or when
  // its option checks refuse them).
  std::vector<std::string> notices;
};

// Decides the road for the arguments after the program name: usage and parser errors,
// the version, the archive road, the option checks of the database road, then the database
// road. Opens nothing and prints nothing.
Plan Decide(const std::vector<std::string>& args);

// Runs the plan for `args`: writes its fixed texts or runs the chosen road, then flushes
// `out`. Returns the road's exit status, or kNotVerifiable with a line on `err` when `out`
// could not take everything written to it: a verdict nobody could read is no verdict.
ExitStatus Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_COMMAND_LINE_H_
