// URL parsing into its parts, following the generic syntax of RFC 3986 the way common
// HTTP stacks read configuration values: the scheme is lower-cased, the authority split
// into user information and host (with its port), the query kept raw, and path and
// fragment percent-decoded. Also host:port splitting for addresses given without a scheme.
#ifndef AUDIT_VERIFY_BASE_URL_H_
#define AUDIT_VERIFY_BASE_URL_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace av::base {

struct URL {
  std::string scheme;     // lower case; empty for a relative reference
  std::string opaque;     // the rest of "scheme:rest" when rest does not begin with "/"
  bool has_user = false;  // an "@" separated user information from the host
  std::string user;       // user information before any ":", decoded
  std::optional<std::string> password;  // after the first ":" of the user information
  std::string host;                     // host or host:port, IPv6 literals in brackets, decoded
  std::string path;                     // decoded
  bool force_query = false;             // the text ended in a lone "?"
  std::string raw_query;                // without the "?", not decoded
  std::string fragment;                 // without the "#", decoded

  // The host without port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The port after the host, or the empty text.
  std::string Port() const;
};

// Parses `text` as an absolute URL or a relative reference. Fails, with a message of the
// form `parse "text": reason`, on control characters, a scheme that begins with ":",
// a relative reference whose first segment holds a colon, an unclosed "[" host, an invalid
// port, characters not allowed in a host or user information, and malformed "%" escapes.
Result<URL> ParseURL(std::string_view text);

// Splits "host:port" or "[host]:port" into host and port. Fails with
// "address text: missing port in address" and the other reasons of a malformed pair.
struct HostPort {
  std::string host;
  std::string port;
};
Result<HostPort> SplitHostPort(std::string_view text);

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_URL_H_
