/*
 * Turns a road's outcome into either text on the two streams or one canonical JSON document on
 * standard output. While a road runs, Reporter collects notices and extra members. Finish, Fail or
 * Interrupted then writes everything once, after clearing the progress line. In the text form
 * notices go straight to standard error; in the JSON form they wait for the document. Document
 * builds every JSON report, the interrupted one included.
 */
#include "cli/report.h"

#include <csignal>

#include "base/canonical_json.h"
#include "base/text.h"
#include "cli/failure.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/version.h"

namespace av::cli {

using base::json::Member;
using base::json::Value;

base::Result<Format> ParseFormat(std::string_view text) {
  if (text == "text") return Format::kText;
  if (text == "json") return Format::kJson;
  return base::Fail("unknown --format " + base::Quote(text) + " (want text or json)");
}

std::string_view VerdictName(ExitStatus status) {
  switch (status) {
    case ExitStatus::kSuccess: return "verified";
    case ExitStatus::kNotIntact: return "not_intact";
    case ExitStatus::kNotVerifiable: return "unverifiable";
    case ExitStatus::kUnknownKey: return "unknown_key";
  }
  // Any other status value falls back to "unverifiable".
  return "unverifiable";
}

namespace {

// `text`, lines ended by line feeds, with every other control byte escaped: whatever a
// line holds, a terminal only shows it.
std::string EscapeLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each piece up to a line feed is escaped on its own and the line feed put back, so "a\nb\n"
  // gives two escaped lines and no extra empty piece after the last line feed.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out += base::EscapeControls(text.substr(0, end));
    // A final piece without a line feed gets none added, so text lacking a trailing line feed
    // stays that way.
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    text.remove_prefix(end + 1);
  }
  return out;
}

// The canonical JSON document of a report: the common members, then `failure` unless it is
// null, the notices when there are any, and `extra`. Fails with the canonicalizer's error.
base::Result<std::string> Document(std::string_view road, std::string_view verdict, int exit_status,
                                   std::string_view message, Value failure,
                                   std::vector<Value> notices, std::vector<Member> extra) {
  std::vector<Member> members = {
      {"format", Value::String("audit-verify/report/v1")},
      {"version", Value::String(std::string(kVersion))},
      {"road", Value::String(std::string(road))},
      {"verdict", Value::String(std::string(verdict))},
      // The document names the number the process exits with, as main will return it.
      {"exit_status", Value::Number(std::to_string(exit_status))},
      {"message", Value::String(std::string(message))},
  };
  if (!failure.is_null()) members.push_back(Member{"failure", std::move(failure)});
  if (!notices.empty()) members.push_back(Member{"notices", Value::Array(std::move(notices))});
  for (Member& m : extra) members.push_back(std::move(m));
  std::string raw;
  base::json::AppendJSON(raw, Value::Object(std::move(members)));
  // The canonical form sorts the members and fixes every number and string, so the same
  // outcome always gives the same bytes.
  return base::json::Canonicalize(raw);
}

std::string_view SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
  }
  return "signal";
}

}  // namespace

std::string InterruptedReport(Format format, std::string_view road, int signal,
                              std::vector<Value> notices) {
  if (format == Format::kText) return std::string(kInterruptedLine);
  // The exit status is 128 + the signal number, so SIGINT (2 on POSIX) gives 130. The message is
  // kInterruptedLine without its trailing line feed.
  auto doc = Document(road, "interrupted", 128 + signal,
                      kInterruptedLine.substr(0, kInterruptedLine.size() - 1),
                      Value::Object({{"signal", Value::String(std::string(SignalName(signal)))}}),
                      std::move(notices), {});
  // When the document cannot be built, the text line is returned instead. Interrupted then sends
  // it to standard error because it compares equal to kInterruptedLine.
  if (!doc) return std::string(kInterruptedLine);
  return *doc + "\n";
}

Value TextToJSON(std::string_view s) { return Value::String(std::string(s)); }

Value IntToJSON(int64_t n) { return Value::Number(std::to_string(n)); }

Value MembersToJSON(std::vector<Member> members) { return Value::Object(std::move(members)); }

void Reporter::Set(std::string name, Value value) {
  // A linear search keeps each name once, and a replaced value stays where it was first set.
  for (Member& m : members_) {
    if (m.name == name) {
      m.value = std::move(value);
      return;
    }
  }
  members_.push_back(Member{std::move(name), std::move(value)});
}

void Reporter::Notice(std::string_view text) {
  // Standard error stays empty in the JSON form, so the notice waits for the document written by
  // Finish or Interrupted.
  if (format_ == Format::kJson) {
    notices_.push_back(TextToJSON(text));
    return;
  }
  if (progress_ != nullptr) progress_->Clear();
  err_ << "audit-verify: " << base::EscapeControls(text) << "\n";
  err_.flush();
}

void Reporter::Notices(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) Notice(text);
}

ExitStatus Reporter::Interrupted() {
  if (progress_ != nullptr) progress_->Clear();
  const int signal = InterruptSignal();
  const std::string text = InterruptedReport(format_, road_, signal, std::move(notices_));
  // Clearing the moved-from vector leaves it empty, so no notice is carried into a later report.
  notices_.clear();
  std::ostream& s = format_ == Format::kText || text == kInterruptedLine ? err_ : out_;
  s << text;
  s.flush();
  return InterruptedStatus(signal);
}

ExitStatus Reporter::Finish(ExitStatus status, Stream stream, std::string_view text,
                            Value failure) {
  // If the outcome did not settle before an interrupt, the interruption is reported instead of
  // `status`.
  if (!SettleVerdict()) return Interrupted();
  if (progress_ != nullptr) progress_->Clear();
  // The text form writes only `text`; `failure` and the members given to Set are not used.
  if (format_ == Format::kText) {
    std::ostream& s = stream == Stream::kOut ? out_ : err_;
    s << EscapeLines(text);
    s.flush();
    return status;
  }
  auto canonical =
      Document(road_, VerdictName(status), static_cast<int>(status), base::FirstLine(text),
               std::move(failure), std::move(notices_), std::move(members_));
  notices_.clear();
  members_.clear();
  // Members and notices are already cleared here. Nothing reaches standard output, and the verdict
  // becomes kNotVerifiable with one line on standard error.
  if (!canonical) {
    err_ << "audit-verify: report: " << canonical.error().text() << "\n";
    return ExitStatus::kNotVerifiable;
  }
  out_ << *canonical << '\n';
  out_.flush();
  return status;
}

ExitStatus Reporter::Fail(Failure f) {
  // A failure never reports a pass, so kSuccess becomes kNotVerifiable before finishing.
  if (f.Status == ExitStatus::kSuccess) f.Status = ExitStatus::kNotVerifiable;
  return Finish(f.Status, f.Destination(), f.String(), f.ToJSON());
}

}  // namespace av::cli
