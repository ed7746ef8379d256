/*
 * Parses URL text into a URL record in stages. ParseURL cuts the fragment off at the first '#'.
 * ParseWithoutFragment then refuses control bytes, splits a scheme with GetScheme, takes the query
 * or a lone trailing '?', and hands any "//" authority to ParseAuthority, which checks user
 * information and host through ParseHost. Unescape does all percent-decoding, and the Mode it is
 * given picks, through ShouldEscape, which bytes each part may hold raw or escaped. Errors get the
 * `parse "text": reason` form once, in ParseURL; SplitHostPort stands apart, for addresses without
 * a scheme.
 */
#include "base/url.h"

#include "base/hex.h"
#include "base/text.h"

namespace av::base {
namespace {

enum class Mode { kPath, kHost, kZone, kUserPassword, kFragment };

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool In(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Whether byte c must be percent-escaped in the given part; for hosts, a byte that must be
// escaped cannot appear raw.
bool ShouldEscape(char c, Mode mode) {
  // For example: '?' in kPath returns true at the switch, '@' in kUserPassword returns true, and
  // '/' in kFragment returns false; '!' falls through to the last line, false in a fragment and
  // true in a path.
  if (IsAlnum(c)) return false;
  // Hosts and zones may hold sub-delimiters, ':' for the port and brackets for IPv6 literals raw.
  if ((mode == Mode::kHost || mode == Mode::kZone) && In(c, "!$&'()*+,;=:[]<>\"")) return false;
  if (In(c, "-_.~")) return false;
  if (In(c, "$&+,/:;=?@")) {
    switch (mode) {
      case Mode::kPath: return c == '?';
      case Mode::kUserPassword: return In(c, "@/?:");
      case Mode::kFragment: return false;
      default: return true;
    }
  }
  // Everything else, such as a space, '%' or any non-ASCII byte, must be escaped, except !()* in a
  // fragment.
  return !(mode == Mode::kFragment && In(c, "!()*"));
}

// Percent-decodes s for the given part. Hosts may only escape non-ASCII bytes (zones
// anything), and may not hold raw characters that would need escaping.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      // Two hex digits must follow the '%', so "%zz" or a "%4" at the very end fails.
      if (i + 2 >= s.size() || HexDigitValue(s[i + 1]) < 0 || HexDigitValue(s[i + 2]) < 0) {
        return Fail("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      std::string_view escape = s.substr(i, 3);
      // "%C3" gives 12*16+3 = 0xC3.
      char v = static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      // A host may escape only non-ASCII bytes (and "%25" introducing a zone); a zone may
      // escape only what it could also hold raw.
      if (mode == Mode::kHost && static_cast<unsigned char>(v) < 0x80 && escape != "%25") {
        return Fail("invalid URL escape " + Quote(escape));
      }
      // In a zone, "%2F" fails because '/' must be escaped in a host, while "%20" and "%25" pass.
      if (mode == Mode::kZone && escape != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
        return Fail("invalid URL escape " + Quote(escape));
      }
      out.push_back(v);
      i += 3;
      continue;
    }
    // Raw ASCII in a host or zone must be a byte ShouldEscape allows; raw non-ASCII bytes are not
    // checked here.
    if ((mode == Mode::kHost || mode == Mode::kZone) && static_cast<unsigned char>(c) < 0x80 &&
        ShouldEscape(c, mode)) {
      return Fail("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// Accepts the empty text or ':' followed only by digits, so ":" alone passes with an empty port.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Only the byte set is checked; '%' is let through, and its escapes are checked later by Unescape.
bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (!IsAlnum(c) && !In(c, "-._:~!$&'()*+,;=%@")) return false;
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  // For "[fe80::1%25en0]:8080", close is the last ']', and ":8080" is checked as the port.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Fail("invalid port " + Quote(colon_port) + " after host");
    }
    // Each part is decoded by its own rules and joined back: "[fe80::1" as host, "%25en0" as zone
    // (giving "%en0"), and "]:8080" as host.
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = Unescape(host.substr(0, zone), Mode::kHost);
      if (!h1) return h1;
      auto h2 = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!h2) return h2;
      auto h3 = Unescape(host.substr(close), Mode::kHost);
      if (!h3) return h3;
      return *h1 + *h2 + *h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return Fail("invalid port " + Quote(colon_port) + " after host");
    }
  }
  return Unescape(host, Mode::kHost);
}

Status ParseAuthority(std::string_view authority, URL& url) {
  // The split is at the last '@', so an '@' in the user information stays in it. The host is
  // parsed first, so a bad host is reported before bad user information.
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  url.host = std::move(*host);
  if (at == std::string_view::npos) return Ok();
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Fail("net/url: invalid userinfo");
  url.has_user = true;
  // Only the first ':' divides user from password, so "u:p:q" gives password "p:q". With no ':',
  // password stays unset, which differs from the empty password of "u:".
  size_t colon = userinfo.find(':');
  auto user = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!user) return Fail(user.error());
  url.user = std::move(*user);
  if (colon != std::string_view::npos) {
    auto pass = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!pass) return Fail(pass.error());
    url.password = std::move(*pass);
  }
  return Ok();
}

// Splits a leading "scheme:" off; an empty scheme means there is none.
Result<std::pair<std::string_view, std::string_view>> GetScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // Digits and + - . may follow a letter, but a leading one means there is no scheme, so "1a:b"
    // has none.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string_view{}, raw};
      continue;
    }
    if (c == ':') {
      // ":x" fails. A '/', '?' or other byte before any ':' means there is no scheme.
      if (i == 0) return Fail("missing protocol scheme");
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    return std::pair{std::string_view{}, raw};
  }
  return std::pair{std::string_view{}, raw};
}

Result<URL> ParseWithoutFragment(std::string_view raw) {
  for (char c : raw) {
    // Every byte below 0x20, and DEL, is refused anywhere in the text.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Fail("net/url: invalid control character in URL");
    }
  }
  URL url;
  // A lone "*" becomes the path as it is, with no further parsing.
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  auto scheme = GetScheme(raw);
  if (!scheme) return Fail(scheme.error());
  for (char c : scheme->first) {
    url.scheme.push_back(AsciiLowerChar(c));
  }
  std::string_view rest = scheme->second;
  // A single '?' at the very end sets force_query and leaves raw_query empty. Otherwise the query
  // is everything after the first '?', so "a?b?c" gives "b?c".
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // With a scheme and no leading '/', as in "mailto:x@y", the rest is kept undecoded as opaque.
  // Without a scheme, a colon in the first segment is refused.
  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }
  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto st = ParseAuthority(authority, url); !st) return Fail(st.error());
  }
  auto path = Unescape(rest, Mode::kPath);
  if (!path) return Fail(path.error());
  url.path = std::move(*path);
  return url;
}

Error ParseError(std::string_view text, const Error& cause) {
  return Error("parse " + Quote(text) + ": " + cause.text());
}

}  // namespace

// Strips a trailing ":digits" port, then one pair of brackets: "[::1]:80" gives "::1", and "[::1]"
// keeps its colons because ":1]" is not a port.
std::string URL::Hostname() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) h = h.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return std::string(h);
}

// Uses the same port test as Hostname: "h:80" gives "80", and "h:" gives the empty text.
std::string URL::Port() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    return std::string(h.substr(colon + 1));
  }
  return "";
}

Result<URL> ParseURL(std::string_view text) {
  // The cut is at the first '#', so later '#' characters stay in the fragment. Errors before it
  // quote only the part before '#'; fragment errors quote the whole text.
  size_t hash = text.find('#');
  std::string_view without = text.substr(0, hash);
  auto url = ParseWithoutFragment(without);
  if (!url) return Fail(ParseError(without, url.error()));
  if (hash != std::string_view::npos) {
    auto frag = Unescape(text.substr(hash + 1), Mode::kFragment);
    if (!frag) return Fail(ParseError(text, frag.error()));
    url->fragment = std::move(*frag);
  }
  return url;
}

Result<HostPort> SplitHostPort(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return Fail("address " + std::string(text) + ": " + std::string(why));
  };
  // The last ':' separates the port: "[::1]:80" gives host "::1" and port "80".
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  HostPort hp;
  size_t j = 0, k = 0;
  // text is not empty here, since it holds a ':'.
  if (text[0] == '[') {
    size_t end = text.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == text.size()) return fail("missing port in address");
    // The ']' must be followed directly by the last ':': "[::1]:80:90" fails with too many colons,
    // and "[::1]x:80" with a missing port.
    if (end + 1 != colon) {
      if (text[end + 1] == ':') return fail("too many colons in address");
      return fail("missing port in address");
    }
    hp.host = std::string(text.substr(1, end - 1));
    // j skips the opening '[' and k starts after the closing ']', so the checks below find only
    // stray brackets, as in "[[::1]:80".
    j = 1;
    k = end + 1;
  } else {
    hp.host = std::string(text.substr(0, colon));
    // Without brackets, the host may hold no ':', so "::1:80" fails.
    if (hp.host.find(':') != std::string::npos) return fail("too many colons in address");
  }
  if (text.substr(j).find('[') != std::string_view::npos) return fail("unexpected '[' in address");
  if (text.substr(k).find(']') != std::string_view::npos) return fail("unexpected ']' in address");
  // The port is taken as it is; "h:" gives an empty port.
  hp.port = std::string(text.substr(colon + 1));
  return hp;
}

}  // namespace av::base
