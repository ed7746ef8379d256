// The rules a loaded configuration must pass.
#ifndef AUDIT_VERIFY_CONFIG_VALIDATE_H_
#define AUDIT_VERIFY_CONFIG_VALIDATE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace av::config {

// Checks `cfg` against the configuration rules in their fixed order and fails with the
// message of the first rule broken (every message begins with "config: "); later rules are
// not evaluated.
base::Status Validate(const Config& cfg);

// Whether a deployment name means production: "prod" or "production" after trimming white
// space and lower-casing.
bool IsProduction(std::string_view env);

// Exactly two ASCII capital letters (the form of an ISO 3166-1 alpha-2 code).
bool IsRegionCode(std::string_view s);

// Exactly three ASCII capital letters (the form of an ISO 4217 code).
bool IsCurrencyCode(std::string_view s);

// Why `value` is not a public https origin ("is empty", "\"x\" is not https", ...), or the
// empty text when it is one: an absolute https URL without credentials, query or fragment
// whose host is neither localhost nor a loopback, unspecified, private or link-local
// address. A path is allowed; host names are not looked up.
std::string PublicHTTPSOrigin(std::string_view value);

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_VALIDATE_H_
