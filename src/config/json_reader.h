// The reader of configuration files in JSON: the whole text into a value tree whose top
// level is a map, or an error that names the line.
#ifndef AUDIT_VERIFY_CONFIG_JSON_READER_H_
#define AUDIT_VERIFY_CONFIG_JSON_READER_H_

#include <string_view>

#include "base/error.h"
#include "config/value.h"

namespace av::config {

// JSON: objects, arrays, strings, numbers, true, false, null.
base::Result<Value> ParseJSON(std::string_view text);

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_JSON_READER_H_
