// The reverse proxies whose forwarded client addresses the HTTP layer believes: the
// built-in default list, the parser for configured lists, and the process-wide current set.
#ifndef AUDIT_VERIFY_HTTPX_PROXIES_H_
#define AUDIT_VERIFY_HTTPX_PROXIES_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/ip.h"

namespace av::httpx {

using PrefixList = std::vector<base::IPPrefix>;

// The default trusted proxies: loopback, the IPv4 private ranges and IPv6 unique-local
// addresses, in this order. Also the default of the http.trusted_proxies setting.
const std::vector<std::string>& DefaultTrustedProxies();

// Parses a trusted-proxy list. Entries are trimmed and blank ones skipped; a single entry
// "none" (any case) gives the empty list. A bare address becomes a full-length prefix
// (IPv4-mapped addresses unmapped, zones dropped); a prefix has its host bits cleared.
// Fails at the first bad entry with a "trusted proxies: " message.
base::Result<PrefixList> ParseTrustedProxies(const std::vector<std::string>& entries);

// The current trusted set. Starts as the parsed default list; the returned list never
// changes, and a concurrent SetTrustedProxies never shows a half-replaced one.
std::shared_ptr<const PrefixList> TrustedProxies();

// Replaces the current trusted set as a whole.
void SetTrustedProxies(PrefixList proxies);

}  // namespace av::httpx

#endif  // AUDIT_VERIFY_HTTPX_PROXIES_H_
