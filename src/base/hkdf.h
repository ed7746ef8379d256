// HKDF (RFC 5869) with SHA-256.
#ifndef AUDIT_VERIFY_BASE_HKDF_H_
#define AUDIT_VERIFY_BASE_HKDF_H_

#include <span>
#include <string_view>

#include "base/error.h"

namespace av::base {

// HKDF with SHA-256 over input key material `ikm`, with `salt` (empty means no salt, i.e. a
// block of zeros) and `info`, filling all of `out`. Fails with "hkdf: " and the library's
// reason, which never includes key bytes.
Status HKDFSHA256(std::string_view ikm, std::string_view salt, std::string_view info,
                  std::span<unsigned char> out);

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_HKDF_H_
