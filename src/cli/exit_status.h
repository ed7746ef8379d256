// The exit statuses of audit-verify. Each carries a verdict; only main turns one into the
// number the process exits with.
#ifndef AUDIT_VERIFY_CLI_EXIT_STATUS_H_
#define AUDIT_VERIFY_CLI_EXIT_STATUS_H_

namespace av::cli {

enum class ExitStatus {
  kSuccess = 0,        // verified intact, or the version or usage asked for was printed
  kNotIntact = 1,      // a chain or an archive failed verification
  kNotVerifiable = 2,  // no verification was possible: usage, configuration, I/O, ...
  kUnknownKey = 3,     // an archive is signed with a key this build does not trust
};

// The status of a run that signal `signal` (SIGINT, SIGTERM) interrupted before its verdict:
// 128 + signal, the number a shell gives a process that the signal ended.
constexpr ExitStatus InterruptedStatus(int signal) { return static_cast<ExitStatus>(128 + signal); }

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_EXIT_STATUS_H_
