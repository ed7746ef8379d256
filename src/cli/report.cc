#include "cli/report.h"

#include "audit/canon.h"
#include "base/text.h"
#include "cli/progress.h"
#include "cli/version.h"

namespace cli {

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
  return "unverifiable";
}

namespace {

// `text`, lines ended by line feeds, with every other control byte escaped: whatever a
// line holds, a terminal only shows it.
std::string EscapeLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out += base::EscapeControls(text.substr(0, end));
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

Value JsonText(std::string_view s) { return Value::String(std::string(s)); }

Value JsonInt(int64_t n) { return Value::Number(std::to_string(n)); }

Value JsonObject(std::vector<Member> members) { return Value::Object(std::move(members)); }

void Reporter::Set(std::string name, Value value) {
  for (Member& m : members_) {
    if (m.name == name) {
      m.value = std::move(value);
      return;
    }
  }
  members_.push_back(Member{std::move(name), std::move(value)});
}

void Reporter::Notice(std::string_view text) {
  if (format_ == Format::kJson) {
    notices_.push_back(JsonText(text));
    return;
  }
  if (progress_ != nullptr) progress_->Clear();
  err_ << "audit-verify: " << base::EscapeControls(text) << "\n";
  err_.flush();
}

ExitStatus Reporter::Finish(ExitStatus status, Stream stream, std::string_view text,
                            Value failure) {
  if (progress_ != nullptr) progress_->Clear();
  if (format_ == Format::kText) {
    std::ostream& s = stream == Stream::kOut ? out_ : err_;
    s << EscapeLines(text);
    s.flush();
    return status;
  }
  std::string_view message = text.substr(0, text.find('\n'));
  std::vector<Member> members = {
      {"format", JsonText("audit-verify/report/v1")},
      {"version", JsonText(kVersion)},
      {"road", JsonText(road_)},
      {"verdict", JsonText(VerdictName(status))},
      // The document names the number the process exits with, as main will return it.
      {"exit_status", JsonInt(static_cast<int>(status))},
      {"message", JsonText(message)},
  };
  if (!failure.is_null()) members.push_back(Member{"failure", std::move(failure)});
  if (!notices_.empty()) members.push_back(Member{"notices", Value::Array(std::move(notices_))});
  for (Member& m : members_) members.push_back(std::move(m));
  members_.clear();
  std::string raw;
  base::json::AppendJson(raw, Value::Object(std::move(members)));
  // The canonical form sorts the members and fixes every number and string, so the same
  // outcome always gives the same bytes.
  auto canonical = audit::Canonicalize(raw);
  if (!canonical) {
    err_ << "audit-verify: report: " << canonical.error().text() << "\n";
    return ExitStatus::kNotVerifiable;
  }
  out_ << *canonical << '\n';
  out_.flush();
  return status;
}

}  // namespace cli
