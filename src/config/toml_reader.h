// The reader of configuration files in TOML: the whole text into a value tree whose top
// level is a map, or an error that names the line.
#ifndef AUDIT_VERIFY_CONFIG_TOML_READER_H_
#define AUDIT_VERIFY_CONFIG_TOML_READER_H_

#include <string_view>

#include "base/error.h"
#include "config/value.h"

namespace av::config {

// TOML. Dates and times become texts in their TOML form.
base::Result<Value> ParseTOML(std::string_view text);

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_TOML_READER_H_
