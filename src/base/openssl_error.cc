/*
 * Turns the oldest error the OpenSSL library has queued on this thread into an Error that reads as
 * the caller's label followed by the library's reason.
 */
#include "base/openssl_error.h"

#include <string>

#include <openssl/err.h>

namespace av::base {

Error OpenSSLError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text(what);
  text += ": ";
  // A zero code means nothing was queued; that case, and a code with no reason string, both fall
  // back to "unknown error".
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  text += reason != nullptr ? reason : "unknown error";
  return Error(std::move(text));
}

}  // namespace av::base
