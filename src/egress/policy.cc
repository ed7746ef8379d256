/*
 * ParseAllowlist turns text entries into an Allowlist of IP prefixes and host names. It tries each
 * trimmed, lower-cased entry first as a CIDR prefix, then as a single address, then as a host
 * name, and the first entry that fits none of these fails the whole list. EndsInNumber,
 * ValidHostname and AllIn serve the host-name branch. The remaining functions return tables built
 * from literals once, on first call, as function-local statics.
 */
#include "egress/policy.h"

#include "base/text.h"

namespace av::egress {
namespace {

base::Error EntryError(std::string_view entry, std::string_view what) {
  return base::Error("egress: allowlist entry " + base::Quote(entry) + " " + std::string(what));
}

}  // namespace

base::Result<Allowlist> ParseAllowlist(const std::vector<std::string>& entries) {
  Allowlist list;
  for (const std::string& raw : entries) {
    std::string entry = base::AsciiLower(base::TrimSpace(raw));
    // Blank entries are skipped instead of failing.
    if (entry.empty()) continue;
    if (auto prefix = base::ParsePrefix(entry)) {
      // A zero-length prefix such as "::/0" is refused. Other prefixes are stored in their masked
      // form.
      if (prefix->bits() == 0) return base::Fail(EntryError(raw, "would allow every address"));
      list.prefixes.push_back(prefix->Masked());
      continue;
    }
    // Only a text without "/" is tried as an address: a prefix that failed above (one with
    // a zone or an impossible length) must not be read as an address whose zone holds "/".
    if (entry.find('/') == std::string::npos) {
      if (auto addr = base::ParseAddr(entry)) {
        if (!addr->zone().empty()) {
          return base::Fail(EntryError(raw, "must not carry an IPv6 zone"));
        }
        base::IPAddr ip = addr->Unmap();
        // A single address is stored as a prefix of its full bit length, so it matches only
        // itself.
        list.prefixes.push_back(*base::IPPrefix::From(ip, ip.BitLen()));
        continue;
      }
    }
    std::string_view host = entry;
    // One trailing dot is dropped, so "example.com." is stored as "example.com".
    if (host.ends_with('.')) host.remove_suffix(1);
    if (EndsInNumber(host) || !ValidHostname(host)) {
      return base::Fail(EntryError(raw, "is not an IP, a CIDR prefix or a hostname"));
    }
    list.hosts.insert(std::string(host));
  }
  return list;
}

bool EndsInNumber(std::string_view host) {
  // Takes the label after the last dot, or the whole host when there is no dot. "0x1f" counts as a
  // number here.
  std::string_view last =
      host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  if (last.empty()) return false;
  if (AllIn(last, "0123456789")) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return AllIn(last.substr(2), "0123456789abcdefABCDEF");
  }
  return false;
}

bool ValidHostname(std::string_view host) {
  // The limits are 253 characters in all and 63 per label. Labels may hold letters, digits, '-'
  // and '_', but may not start or end with '-'. An empty label, as in "a..b", fails.
  if (host.empty() || host.size() > 253) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    std::string_view label =
        host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
        !AllIn(label, "abcdefghijklmnopqrstuvwxyz0123456789-_")) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool AllIn(std::string_view s, std::string_view set) {
  for (char c : s) {
    if (set.find(c) == std::string_view::npos) return false;
  }
  return true;
}

const std::vector<base::IPAddr>& MetadataAddrs() {
  static const std::vector<base::IPAddr> addrs = {
      base::MustParseAddr("169.254.169.254"),
      base::MustParseAddr("fd00:ec2::254"),
      base::MustParseAddr("100.100.100.200"),
      base::MustParseAddr("168.63.129.16"),
  };
  return addrs;
}

const std::vector<SpecialRange>& SpecialRanges() {
  // The lambda runs once to build the vector, and each table prefix must parse through
  // MustParsePrefix.
  static const std::vector<SpecialRange> ranges = [] {
    const std::pair<const char*, const char*> table[] = {
        {"0.0.0.0/8", "a reserved address"},
        {"100.64.0.0/10", "a carrier-grade NAT address"},
        {"192.0.0.0/24", "a reserved address"},
        {"192.0.2.0/24", "a documentation address"},
        {"198.18.0.0/15", "a reserved address"},
        {"198.51.100.0/24", "a documentation address"},
        {"203.0.113.0/24", "a documentation address"},
        {"240.0.0.0/4", "a reserved address"},
        {"::/96", "an IPv4-compatible IPv6 address"},
        {"64:ff9b:1::/48", "a local-use NAT64 address"},
        {"100::/64", "a discard-only address"},
        {"2001::/32", "a Teredo tunnel address"},
        {"2001:db8::/32", "a documentation address"},
        {"3fff::/20", "a documentation address"},
        {"fec0::/10", "a site-local address"},
    };
    std::vector<SpecialRange> out;
    for (const auto& [prefix, description] : table) {
      out.push_back({base::MustParsePrefix(prefix), description});
    }
    return out;
  }();
  return ranges;
}

const base::IPPrefix& Nat64Prefix() {
  static const base::IPPrefix p = base::MustParsePrefix("64:ff9b::/96");
  return p;
}

const base::IPPrefix& SixToFourPrefix() {
  static const base::IPPrefix p = base::MustParsePrefix("2002::/16");
  return p;
}

const base::IPAddr& BroadcastAddr() {
  static const base::IPAddr a = base::MustParseAddr("255.255.255.255");
  return a;
}

}  // namespace av::egress
