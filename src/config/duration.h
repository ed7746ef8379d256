// The duration syntax of configuration texts.
#ifndef AUDIT_VERIFY_CONFIG_DURATION_H_
#define AUDIT_VERIFY_CONFIG_DURATION_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace av::config {

// Parses a duration written as an optional sign and a sequence of decimal numbers, each
// with an optional fraction and a unit: "ns", "us" (or "µs", "μs"), "ms", "s", "m", "h";
// for example "90s", "1h30m", "1.5h", "-250ms". "0" alone needs no unit. Returns the
// nanoseconds, or an error whose text describes the problem without repeating the input:
// "invalid duration", "missing unit in duration", "unknown unit \"d\" in duration".
base::Result<int64_t> ParseDuration(std::string_view text);

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_DURATION_H_
