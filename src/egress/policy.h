// The outbound-address policy: the development allowlist parsed from configuration and the
// fixed tables of addresses that outbound requests single out (cloud metadata services,
// reserved, documentation and tunnelling ranges).
#ifndef AUDIT_VERIFY_EGRESS_POLICY_H_
#define AUDIT_VERIFY_EGRESS_POLICY_H_

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/ip.h"

namespace av::egress {

// Host names and address prefixes that outbound requests may reach in development.
struct Allowlist {
  std::set<std::string> hosts;           // lower case, no trailing dot
  std::vector<base::IPPrefix> prefixes;  // host bits cleared, in listed order, repeats kept

  // True when the allowlist holds neither a host nor a prefix.
  bool Empty() const { return hosts.empty() && prefixes.empty(); }
};

// Parses the configured allowlist. Entries are trimmed and lower-cased, blank ones skipped.
// An entry is a prefix (length 0 refused), an address (a zone refused, IPv4-mapped
// addresses unmapped, held as a full-length prefix) or a host name (one trailing dot
// removed). Fails at the first bad entry with an "egress: allowlist entry ..." message
// quoting the entry as given; nothing of a failed parse is returned.
base::Result<Allowlist> ParseAllowlist(const std::vector<std::string>& entries);

// True when the last dot-separated label of `host` is all decimal digits, or "0x"/"0X"
// followed only by hex digits: a name that URL parsers would read as an IPv4 address.
bool EndsInNumber(std::string_view host);

// True when `host` is 1-253 bytes of labels of 1-63 bytes from [a-z0-9-_], no label
// beginning or ending with "-".
bool ValidHostname(std::string_view host);

// True when every byte of `s` is in `set` (true for the empty text).
bool AllIn(std::string_view s, std::string_view set);

// A range that the outbound policy singles out and the words that name its kind.
struct SpecialRange {
  base::IPPrefix prefix;
  std::string description;  // e.g. "a documentation address"
};

// Cloud instance-metadata and host-service addresses, in the order of their providers.
const std::vector<base::IPAddr>& MetadataAddrs();
// Reserved, documentation, tunnelling and other special ranges with their descriptions.
const std::vector<SpecialRange>& SpecialRanges();
// 64:ff9b::/96: addresses that carry an IPv4 address in their last 32 bits.
const base::IPPrefix& Nat64Prefix();
// 2002::/16: addresses that carry an IPv4 address in bits 16 to 47.
const base::IPPrefix& SixToFourPrefix();
// 255.255.255.255.
const base::IPAddr& BroadcastAddr();

}  // namespace av::egress

#endif  // AUDIT_VERIFY_EGRESS_POLICY_H_
