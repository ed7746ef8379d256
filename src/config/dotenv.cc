#include "config/dotenv.h"

#include <cstdlib>
#include <string>

#include "base/file.h"
#include "base/text.h"

namespace av::config {
namespace {

// The longest line, line end included, that the `.env` reader takes.
constexpr size_t kMaxLine = 64 * 1024;

// Splits a text into lines, each without its "\n" and without a "\r" before it.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  // The next line; false at the end of the text or at a line too long.
  bool Next(std::string_view* line) {
    if (rest_.empty()) return false;
    size_t nl = rest_.find('\n');
    // The last line may have no line end; it must still fit with one.
    size_t taken = nl == std::string_view::npos ? rest_.size() : nl;
    if (taken + 1 > kMaxLine) return false;
    *line = rest_.substr(0, taken);
    rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    return true;
  }

 private:
  std::string_view rest_;
};

}  // namespace

DotEnvLine ParseDotEnvLine(std::string_view line) {
  DotEnvLine out;
  std::string_view trimmed = base::TrimSpace(line);
  if (trimmed.empty() || trimmed[0] == '#') return out;
  size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    out.kind = DotEnvLine::Kind::kMalformed;
    return out;
  }
  out.kind = DotEnvLine::Kind::kPair;
  out.name = base::TrimSpace(trimmed.substr(0, eq));
  std::string_view raw = trimmed.substr(eq + 1);
  std::string_view value = base::TrimSpace(raw);
  if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                            (value.front() == '\'' && value.back() == '\''))) {
    out.value = value.substr(1, value.size() - 2);
    return out;
  }
  for (size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '#' && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
      value = base::TrimSpace(raw.substr(0, i));
      break;
    }
  }
  out.value = value;
  return out;
}

base::Status LoadDotEnv(const std::string& path) {
  auto text = base::ReadTrustedFile(path, kSettingsFileLimit);
  if (!text) {
    if (text.error().Is(base::kFileNotFound)) return base::Ok();
    return base::Fail(text.error());
  }
  LineReader reader(*text);
  std::string_view line;
  while (reader.Next(&line)) {
    DotEnvLine parsed = ParseDotEnvLine(line);
    if (parsed.kind != DotEnvLine::Kind::kPair) continue;
    if (std::getenv(parsed.name.c_str()) != nullptr) continue;
    ::setenv(parsed.name.c_str(), parsed.value.c_str(), 0);  // a failure is ignored
  }
  return base::Ok();
}

base::Result<Value> ParseDotenvFile(std::string_view text) {
  std::vector<std::pair<std::string, Value>> members;
  size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    DotEnvLine parsed = ParseDotEnvLine(line);
    if (parsed.kind == DotEnvLine::Kind::kSkip) continue;
    // The line itself may hold a secret, so the message gives only its number.
    if (parsed.kind == DotEnvLine::Kind::kMalformed) {
      return base::Fail("dotenv: line " + std::to_string(line_no) + ": expected key=value");
    }
    members.emplace_back(std::move(parsed.name), Value::Text(std::move(parsed.value)));
  }
  return Value::Map(std::move(members));
}

}  // namespace av::config
