// Decoding of loaded values into the record tree.
#ifndef AUDIT_VERIFY_CONFIG_DECODE_H_
#define AUDIT_VERIFY_CONFIG_DECODE_H_

#include "base/error.h"
#include "config/config.h"
#include "config/layered_store.h"

namespace av::config {

// Fills a fresh record with the value of every key of the key table that `loader` resolves,
// converting each to its field's type; keys that no source sets keep their zero values.
// Texts convert to numbers, truth values ("true", "false", "1", "0", "t", "f", ...),
// durations ("90s", "1h30m"), lists (split at every ","; the empty text is an empty list)
// and lists of durations. A number in a file counts nanoseconds for a duration. Maps and
// the boost presets take only maps and lists of maps. Fails with "<key>: <problem>" at the
// first value that does not convert; the offending value is quoted in the message unless
// the key is sensitive (IsSensitiveKey).
base::Result<Config> Unmarshal(const Loader& loader);

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_DECODE_H_
