// Errors of the OpenSSL library as error values.
#ifndef AUDIT_VERIFY_BASE_OPENSSL_ERROR_H_
#define AUDIT_VERIFY_BASE_OPENSSL_ERROR_H_

#include <string_view>

#include "base/error.h"

namespace av::base {

// An error "what: reason" with the reason of the oldest error queued by the library on this
// thread (or "unknown error"), and clears the queue so later calls start clean.
Error OpenSSLError(std::string_view what);

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_OPENSSL_ERROR_H_
