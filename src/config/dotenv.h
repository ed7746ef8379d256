// The `.env` file: variables for the process environment, one `NAME=value` per line.
#ifndef AUDIT_VERIFY_CONFIG_DOTENV_H_
#define AUDIT_VERIFY_CONFIG_DOTENV_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace config {

// The outcome of reading one line of a dotenv text.
struct DotEnvLine {
  enum class Kind { kSkip, kMalformed, kPair };
  Kind kind = Kind::kSkip;
  std::string name;
  std::string value;
};

// Parses one line (without its line end). Blank lines and lines starting with "#" are
// kSkip; a line without "=" or starting with "=" is kMalformed. Otherwise the name is the
// trimmed text before the first "=", and the value the trimmed text after it, with one pair
// of enclosing double or single quotes removed, or else cut at the first "#" that follows a
// space or tab. Nothing else is interpreted (no escapes, no `export`, no references).
DotEnvLine ParseDotEnvLine(std::string_view line);

// Adds the variables of the file at `path` to the process environment, never replacing a
// variable that is already present (even as the empty text). A missing file does nothing.
// The file is read as base::ReadTrustedFile reads it: one that is not a regular file, not
// owned by the invoking user or root, writable by group or others, or over
// kSettingsFileLimit is refused, and nothing of it is applied. A line that does not fit with
// its line end into 64 KiB ends the reading, and the lines before it stay applied. Malformed
// lines are skipped. Fails with ReadTrustedFile's error.
base::Status loadDotEnv(const std::string& path);

}  // namespace config

#endif  // AUDIT_VERIFY_CONFIG_DOTENV_H_
