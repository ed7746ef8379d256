// Standard base64 (RFC 4648, section 4: A-Z a-z 0-9 + / with = padding).
#ifndef AUDIT_VERIFY_BASE_BASE64_H_
#define AUDIT_VERIFY_BASE_BASE64_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace av::base {

// The padded standard base64 text of `bytes`.
std::string Base64Encode(std::string_view bytes);

// The bytes of a padded standard base64 text. Decoding is strict, so every byte string has
// exactly one accepted text: the length must be a multiple of 4, only the standard alphabet
// is accepted (no URL-safe "-" or "_", no white space or line breaks), "=" may only pad the
// last group, and the unused low bits before the padding must be zero. Fails with
// "illegal base64 data at input byte N", N counted from 0 at the first offending byte.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_BASE64_H_
