// The reader of configuration files in YAML: the whole text into a value tree whose top
// level is a map, or an error that names the line.
#ifndef AUDIT_VERIFY_CONFIG_YAML_READER_H_
#define AUDIT_VERIFY_CONFIG_YAML_READER_H_

#include <string_view>

#include "base/error.h"
#include "config/value.h"

namespace av::config {

// YAML. Plain scalars resolve as in YAML 1.2's core schema (null, true/false, integers,
// floats); quoted and block scalars are texts. An empty document is an empty map.
base::Result<Value> ParseYAML(std::string_view text);

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_YAML_READER_H_
