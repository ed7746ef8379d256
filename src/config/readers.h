// Readers of the configuration file formats. Each parses a whole file's text into a value
// tree whose top level is a map, or fails with an error that names the line.
#ifndef AUDIT_VERIFY_CONFIG_READERS_H_
#define AUDIT_VERIFY_CONFIG_READERS_H_

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "config/value.h"

namespace config {

// The largest settings file (the configuration file or the `.env` file) read, far above any
// real one; a larger file is refused.
inline constexpr size_t kSettingsFileLimit = 4 << 20;

// YAML. Plain scalars resolve as in YAML 1.2's core schema (null, true/false, integers,
// floats); quoted and block scalars are texts. An empty document is an empty map.
base::Result<Value> ParseYAML(std::string_view text);

// JSON: objects, arrays, strings, numbers, true, false, null.
base::Result<Value> ParseJSON(std::string_view text);

// TOML. Dates and times become texts in their TOML form.
base::Result<Value> ParseTOML(std::string_view text);

// The dotenv format: one `key.path=value` per line, values as in the `.env` file of the
// working directory (quotes stripped, comments after " #"); blank lines and lines starting
// with "#" are skipped. Keys are kept whole ("database.url"); the loader resolves the dots.
base::Result<Value> ParseDotenvFile(std::string_view text);

}  // namespace config

#endif  // AUDIT_VERIFY_CONFIG_READERS_H_
