/*
 * Keeps the process-wide set of trusted proxy prefixes behind an atomic shared pointer. On first
 * use that set is built from the built-in default list, and the process aborts if that fixed list
 * fails to parse. ParseTrustedProxies turns configured text into prefixes. SetTrustedProxies swaps
 * in a whole new list, and TrustedProxies hands readers a snapshot that stays intact across later
 * swaps.
 */
#include "httpx/proxies.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"

namespace av::httpx {
namespace {

bool IsNone(std::string_view s) {
  // Compares byte by byte after lower-casing, so "None" and "NONE" match. The unsigned char cast
  // keeps tolower defined for bytes above 127.
  if (s.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != "none"[i]) return false;
  }
  return true;
}

std::shared_ptr<const PrefixList> ParsedDefaults() {
  auto parsed = ParseTrustedProxies(DefaultTrustedProxies());
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().text().c_str());
    std::abort();
  }
  return std::make_shared<const PrefixList>(std::move(*parsed));
}

std::atomic<std::shared_ptr<const PrefixList>>& Current() {
  static std::atomic<std::shared_ptr<const PrefixList>> current{ParsedDefaults()};
  return current;
}

}  // namespace

const std::vector<std::string>& DefaultTrustedProxies() {
  static const std::vector<std::string> list = {
      "127.0.0.0/8", "::1/128", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7",
  };
  return list;
}

base::Result<PrefixList> ParseTrustedProxies(const std::vector<std::string>& entries) {
  PrefixList out;
  for (const std::string& raw : entries) {
    std::string_view entry = base::TrimSpace(raw);
    if (entry.empty()) continue;
    if (IsNone(entry)) {
      // The count includes blank entries, so {"none", ""} is refused even though the blank one
      // would be skipped.
      if (entries.size() == 1) return PrefixList{};
      return base::Fail("trusted proxies: \"none\" cannot be combined with other entries");
    }
    if (entry.find('/') == std::string_view::npos) {
      auto addr = base::ParseAddr(entry);
      if (!addr) {
        return base::Fail("trusted proxies: " + base::Quote(entry) +
                          " is not an IP address or CIDR: " + addr.error().text());
      }
      base::IPAddr ip = addr->Unmap().WithZone("");
      out.push_back(*base::IPPrefix::From(ip, ip.BitLen()));
      continue;
    }
    auto prefix = base::ParsePrefix(entry);
    if (!prefix) {
      return base::Fail("trusted proxies: " + base::Quote(entry) +
                        " is not a CIDR: " + prefix.error().text());
    }
    out.push_back(prefix->Masked());
  }
  // A list of only blank entries also gives the empty list, the same result as "none".
  return out;
}

// The caller gets its own reference to the current list, which stays alive and unchanged even if
// SetTrustedProxies replaces it meanwhile.
std::shared_ptr<const PrefixList> TrustedProxies() { return Current().load(); }

void SetTrustedProxies(PrefixList proxies) {
  Current().store(std::make_shared<const PrefixList>(std::move(proxies)));
}

}  // namespace av::httpx
