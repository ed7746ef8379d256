// Parsing of one mail address as written in a From header: a bare addr-spec
// ("ops@example.com"), a display name with an address in angle brackets
// ("Ops Team <ops@example.com>", the name a phrase of atoms or quoted strings), an
// addr-spec followed by a parenthesised comment, or a group holding exactly one address.
// Non-ASCII characters are accepted as in internationalised mail (RFC 6532).
#ifndef AUDIT_VERIFY_BASE_MAIL_H_
#define AUDIT_VERIFY_BASE_MAIL_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace av::base {

struct MailAddress {
  std::string name;     // the display name, unquoted; empty when none was given
  std::string address;  // local part, "@", domain (a domain literal keeps its brackets)
};

// Parses exactly one address. Fails with a "mail: " message naming the first problem, e.g.
// "mail: no address", "mail: missing @ in addr-spec", "mail: no angle-addr",
// "mail: unclosed angle-addr", "mail: expected single address, got \"rest\"".
// Encoded words (=?charset?...?=) in the display name are kept as written.
Result<MailAddress> ParseMailAddress(std::string_view text);

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_MAIL_H_
