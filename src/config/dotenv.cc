#include "config/dotenv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "config/readers.h"

namespace config {
namespace {

// The longest line, line end included, that the `.env` reader takes.
constexpr size_t kMaxLine = 64 * 1024;

// Reads a file line by line, each line without its "\n" and without a "\r" before it.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line; false at the end of the file, on a read error, or at a line too long.
  bool Next(std::string* line) {
    line->clear();
    while (true) {
      if (pos_ == len_) {
        if (eof_) break;
        ssize_t n = ::read(fd_, buf_, sizeof buf_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
          eof_ = true;
          break;
        }
        pos_ = 0;
        len_ = static_cast<size_t>(n);
      }
      char c = buf_[pos_++];
      if (c == '\n') {
        if (line->size() + 1 > kMaxLine) return false;
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      line->push_back(c);
      // Even without its line end the line no longer fits.
      if (line->size() + 1 > kMaxLine) return false;
    }
    // The last line, without a line end.
    if (line->empty()) return false;
    if (line->back() == '\r') line->pop_back();
    return true;
  }

 private:
  int fd_;
  char buf_[8192];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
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

void loadDotEnv(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  LineReader reader(fd);
  std::string line;
  while (reader.Next(&line)) {
    DotEnvLine parsed = ParseDotEnvLine(line);
    if (parsed.kind != DotEnvLine::Kind::kPair) continue;
    if (std::getenv(parsed.name.c_str()) != nullptr) continue;
    ::setenv(parsed.name.c_str(), parsed.value.c_str(), 0);  // a failure is ignored
  }
  ::close(fd);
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

}  // namespace config
