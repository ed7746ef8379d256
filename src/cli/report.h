// How a road hands its outcome to the user: the texts of the text form, or one JSON document
// (--format json) that carries the same verdict for scripts and for keeping as evidence.
#ifndef AUDIT_VERIFY_CLI_REPORT_H_
#define AUDIT_VERIFY_CLI_REPORT_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"
#include "cli/exit_status.h"

namespace av::cli {

class ProgressLine;
struct Failure;

// The output form chosen with --format.
enum class Format { kText, kJson };

// Parses the value of --format: "text" or "json". Fails with
// "unknown --format \"X\" (want text or json)".
base::Result<Format> ParseFormat(std::string_view text);

// The verdict word of an exit status: "verified", "not_intact", "unverifiable" or
// "unknown_key" for kSuccess, kNotIntact, kNotVerifiable and kUnknownKey.
std::string_view VerdictName(ExitStatus status);

// How a road shows its outcome: the form, whether a progress line may be drawn on standard
// error (already decided against the terminal and the environment), and whether a failed
// chain's report says what was compared (--explain).
struct Output {
  Format format = Format::kText;
  bool progress = false;
  bool explain = false;
  std::vector<std::string> notices;  // what the command line ignored, for Reporter::Notices
};

// Builders for the members of a report: `s` as a JSON string, `n` as a JSON number, and the
// JSON object of `members` in their order.
base::json::Value TextToJSON(std::string_view s);
base::json::Value IntToJSON(int64_t n);
base::json::Value MembersToJSON(std::vector<base::json::Member> members);

// Where a text goes in the text form.
enum class Stream { kOut, kErr };

// The line an interrupted run ends with in the text form, line feed included.
inline constexpr std::string_view kInterruptedLine =
    "audit-verify: interrupted; nothing was verified\n";

// The report of a run of `road` that signal `signal` interrupted before its verdict: the text
// form's kInterruptedLine, or the JSON document and a line feed, with verdict "interrupted",
// exit_status 128 + signal, "failure" naming the signal ("SIGINT", "SIGTERM") and the
// `notices` when there are any. Returns the text form's line when the document cannot be made.
std::string InterruptedReport(Format format, std::string_view road, int signal,
                              std::vector<base::json::Value> notices);

// Ends a run of one road ("database" or "archive"). The progress line, when there is one,
// is cleared first.
class Reporter {
 public:
  Reporter(Format format, std::string road, std::ostream& out, std::ostream& err,
           ProgressLine* progress)
      : format_(format), road_(std::move(road)), out_(out), err_(err), progress_(progress) {}

  // Sets a member of the JSON document beside the common ones (e.g. "archive",
  // "database"); a later call with the same name replaces the value. Ignored in text form.
  void Set(std::string name, base::json::Value value);

  // Tells of something that does not change the verdict but that the user must not miss.
  // Text form: "audit-verify: " and `text` (control bytes escaped) as one line on standard
  // error, the progress line cleared first. JSON form: `text` added to the report's
  // "notices" array; standard error stays empty.
  void Notice(std::string_view text);

  // Tells each of `texts` as Notice does, in order.
  void Notices(const std::vector<std::string>& texts);

  // Reports the outcome and returns `status`; when the run was interrupted before the
  // outcome settled (SettleVerdict), reports that instead, as Interrupted does. Text form:
  // writes `text` (whole lines) to the chosen stream, every control byte but the line feeds
  // escaped (base::EscapeControls). JSON form: writes the document to standard output, with
  // "message" the first line of `text` and "failure" set to `failure` unless it is null.
  // Returns kNotVerifiable, with a line on standard error, when the document cannot be made.
  ExitStatus Finish(ExitStatus status, Stream stream, std::string_view text,
                    base::json::Value failure = base::json::Value());

  // Reports the archive run's failure `f` as Finish does: its text form (Failure::String) on
  // its stream, or the document with `f` as "failure" (Failure::ToJSON). Returns its status;
  // a failure is never a pass, so a status of kSuccess is reported as kNotVerifiable.
  ExitStatus Fail(Failure f);

  // Reports, instead of a verdict, that the run was interrupted (InterruptedReport: the
  // text form's line on standard error, the document on standard output), the progress line
  // cleared first. Returns 128 + the interrupting signal.
  ExitStatus Interrupted();

  Format format() const { return format_; }

 private:
  Format format_;
  std::string road_;
  std::ostream& out_;
  std::ostream& err_;
  ProgressLine* progress_;
  std::vector<base::json::Member> members_;
  std::vector<base::json::Value> notices_;
};

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_REPORT_H_
