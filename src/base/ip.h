// IP addresses and prefixes: strict textual parsing, canonical printing and the
// classifications that configuration checks need.
//
// The accepted forms are exactly: dotted-decimal IPv4 with four fields of 0-255 and no
// leading zeros; IPv6 in colon-hexadecimal form with at most one "::", an optional
// trailing dotted IPv4 part and an optional "%zone". Nothing else (no octal, no hex IPv4,
// no shortened IPv4) parses, so a text either names one address or is refused.
#ifndef AUDIT_VERIFY_BASE_IP_H_
#define AUDIT_VERIFY_BASE_IP_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace av::base {

// One IPv4 or IPv6 address, IPv6 optionally with a zone. The default value is the invalid
// (zero) address, which parses from nothing and prints as "invalid IP".
class IPAddr {
 public:
  IPAddr() = default;

  // The IPv4 address with the given four bytes.
  static IPAddr From4(const std::array<uint8_t, 4>& b);
  // The IPv6 address with the given sixteen bytes (an IPv4-mapped one stays IPv6).
  static IPAddr From16(const std::array<uint8_t, 16>& b);

  bool IsValid() const { return family_ != 0; }
  bool Is4() const { return family_ == 4; }
  bool Is6() const { return family_ == 6; }
  // True for an IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // 32 for IPv4, 128 for IPv6, 0 for the invalid address.
  int BitLen() const { return family_ == 4 ? 32 : family_ == 6 ? 128 : 0; }

  // The address with an IPv4-mapped IPv6 address turned into its IPv4 address (the zone
  // dropped); any other address unchanged.
  IPAddr Unmap() const;
  // The address with its zone replaced; IPv4 and invalid addresses never carry one.
  IPAddr WithZone(std::string zone) const;
  const std::string& zone() const { return zone_; }

  // The address as sixteen bytes (IPv4 in its mapped form) and, for IPv4, as four.
  const std::array<uint8_t, 16>& As16() const { return bytes_; }
  std::array<uint8_t, 4> As4() const;

  // Classifications; an IPv4-mapped address is classified as its IPv4 address.
  bool IsLoopback() const;          // 127.0.0.0/8, ::1
  bool IsUnspecified() const;       // 0.0.0.0, ::
  bool IsPrivate() const;           // 10/8, 172.16/12, 192.168/16, fc00::/7
  bool IsLinkLocalUnicast() const;  // 169.254/16, fe80::/10

  // Canonical text: dotted IPv4; IPv6 in lower case with the longest run of two or more
  // zero groups shortened to "::" ("::ffff:1.2.3.4" for mapped addresses) and "%zone".
  std::string String() const;

  friend bool operator==(const IPAddr&, const IPAddr&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
  uint8_t family_ = 0;  // 0 invalid, 4 or 6
  std::string zone_;
};

// An address and a prefix length. Built by ParsePrefix or From; the address keeps its host
// bits until Masked() clears them.
class IPPrefix {
 public:
  IPPrefix() = default;

  // The prefix of `addr` (zone dropped) and `bits`; fails unless 0 <= bits <= BitLen().
  static Result<IPPrefix> From(const IPAddr& addr, int bits);

  const IPAddr& addr() const { return addr_; }
  int bits() const { return bits_; }
  bool IsValid() const { return addr_.IsValid(); }

  // The same prefix with every bit after the prefix length cleared.
  IPPrefix Masked() const;
  // True when `ip` (of the same family, zone ignored) lies inside the prefix.
  bool Contains(const IPAddr& ip) const;
  // "address/bits".
  std::string String() const;

  friend bool operator==(const IPPrefix&, const IPPrefix&) = default;

 private:
  IPAddr addr_;
  int bits_ = 0;
};

// Parses one address. Fails with messages of the form
// `ParseAddr("1.2.3"): IPv4 address too short` (some add ` (at "rest")`).
Result<IPAddr> ParseAddr(std::string_view text);

// Parses "address/bits" where bits is a decimal 0..BitLen() without sign or leading zero;
// a zone is refused. Fails with messages of the form
// `netip.ParsePrefix("10.0.0.0/33"): prefix length out of range`.
Result<IPPrefix> ParsePrefix(std::string_view text);

// Parses fixed, known-good address or prefix text; aborts the process if it does not parse.
// For built-in tables only.
IPAddr MustParseAddr(std::string_view text);
IPPrefix MustParsePrefix(std::string_view text);

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_IP_H_
