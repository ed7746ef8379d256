// Errors of the OpenSSL library as error values.
#ifndef AUDIT_VERIFY_SECRETS_OPENSSL_ERROR_H_
#define AUDIT_VERIFY_SECRETS_OPENSSL_ERROR_H_

#include <string_view>

#include "base/error.h"

namespace secrets {

// An error "what: reason" with the reason of the oldest error queued by the library on this
// thread (or "unknown error"), and clears the queue so later calls start clean.
base::Error OpenSSLError(std::string_view what);

}  // namespace secrets

#endif  // AUDIT_VERIFY_SECRETS_OPENSSL_ERROR_H_
