// The `.env` file: variables for the process environment, one `NAME=value` per line.
#ifndef AUDIT_VERIFY_CONFIG_DOTENV_H_
#define AUDIT_VERIFY_CONFIG_DOTENV_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "config/value.h"

namespace av::config {

// The largest settings file (the configuration file or the `.env` file) read, far above any
// real one; a larger file is refused.
inline constexpr size_t kSettingsFileLimit = 4 << 20;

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
base::Status LoadDotEnv(const std::string& path);

// The dotenv format as a configuration file: one `key.path=value` per line, values as in the
// `.env` file of the working directory (quotes stripped, comments after " #"); blank lines
// and lines starting with "#" are skipped. Keys are kept whole ("database.url"); the loader
// resolves the dots. Fails with an error that names the line.
base::Result<Value> ParseDotenvFile(std::string_view text);

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_DOTENV_H_
