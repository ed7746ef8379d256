#include "base/text.h"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cwctype>

#include "base/hex.h"

namespace av::base {
namespace {

// Unicode separators other than the ASCII blank: not printable in quoted output.
bool IsSeparator(char32_t c) {
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Format characters (soft hyphen, zero-width and direction marks, byte-order mark, tags)
// that would be invisible or reorder the text if printed raw.
bool IsFormatChar(char32_t c) {
  return c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

// Printable in the sense of letters, marks, numbers, punctuation, symbols and the ASCII
// blank. The character classes come from the C library's UTF-8 locale.
bool IsPrint(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c >= 0x80 && c < 0xA0) return false;
  if (IsSeparator(c) || IsFormatChar(c)) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;  // private use
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return true;
  return iswprint_l(static_cast<wint_t>(c), utf8) != 0;
}

// Appends `c`, escaped unless printable; with a `quote` other than '\0', that quote and
// the backslash are escaped too.
void AppendEscaped(std::string& out, char32_t c, char quote) {
  if (quote != '\0' && (c == static_cast<char32_t>(quote) || c == '\\')) {
    out.push_back('\\');
    out.push_back(static_cast<char>(c));
    return;
  }
  if (IsPrint(c)) {
    AppendRune(out, c);
    return;
  }
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 0xF]);
  } else if (c < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out.push_back(kHexDigits[(c >> s) & 0xF]);
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out.push_back(kHexDigits[(c >> s) & 0xF]);
  }
}

// Appends `s` with each character escaped as AppendEscaped does, and each byte of an
// invalid UTF-8 sequence as \xNN; printable ASCII is copied without decoding.
void AppendEscapedText(std::string& out, std::string_view s, char quote) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F && b != static_cast<unsigned char>(quote) && b != '\\') {
      out.push_back(s[i++]);
      continue;
    }
    size_t len;
    char32_t c = DecodeRune(s.substr(i), &len);
    if (c == 0xFFFD && len == 1) {
      out += "\\x";
      out.push_back(kHexDigits[b >> 4]);
      out.push_back(kHexDigits[b & 0xF]);
    } else {
      AppendEscaped(out, c, quote);
    }
    i += len;
  }
}

// Writes v / 10^prec with `prec` fractional digits, trailing zeros (and a bare point)
// removed; returns the integer part. Used for the seconds and sub-second units of durations.
std::string FractionText(uint64_t v, int prec, uint64_t* whole) {
  std::string frac;
  bool printed = false;
  for (int i = 0; i < prec; i++) {
    uint64_t digit = v % 10;
    printed = printed || digit != 0;
    if (printed) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  *whole = v;
  return printed ? "." + frac : std::string();
}

}  // namespace

char32_t DecodeRune(std::string_view s, size_t* len) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  *len = 1;
  if (b0 < 0x80) return b0;
  int n;
  char32_t c;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (s.size() < static_cast<size_t>(n)) return 0xFFFD;
  for (int i = 1; i < n; i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  *len = static_cast<size_t>(n);
  return c;
}

void AppendRune(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    size_t len;
    if (DecodeRune(s.substr(i), &len) == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  AppendEscapedText(out, s, '"');
  out.push_back('"');
  return out;
}

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscapedText(out, s, '\0');
  return out;
}

std::string QuoteRune(char32_t c) {
  std::string out = "'";
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  AppendEscaped(out, c, '\'');
  out.push_back('\'');
  return out;
}

std::string FormatDuration(int64_t nanos) {
  if (nanos == 0) return "0s";
  const bool neg = nanos < 0;
  // The magnitude of INT64_MIN does not fit in int64_t, so work unsigned.
  uint64_t u = neg ? ~static_cast<uint64_t>(nanos) + 1 : static_cast<uint64_t>(nanos);
  std::string out;
  if (u < 1000000000ULL) {
    // Below one second: a single unit with a fraction.
    int prec;
    const char* unit;
    if (u < 1000) {
      prec = 0, unit = "ns";
    } else if (u < 1000000) {
      prec = 3, unit = "\u00b5s";
    } else {
      prec = 6, unit = "ms";
    }
    uint64_t whole;
    std::string frac = FractionText(u, prec, &whole);
    out = std::to_string(whole) + frac + unit;
  } else {
    uint64_t secs;
    std::string frac = FractionText(u, 9, &secs);
    out = std::to_string(secs % 60) + frac + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      uint64_t hours = mins / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

ShortestDigits Shortest(double x) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = text.find('e');
  ShortestDigits out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  std::string_view exp = text.substr(e + 1);
  if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), out.exponent);
  return out;
}

std::string FormatG(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  ShortestDigits d = Shortest(x);
  std::string out = std::signbit(x) ? "-" : "";
  const int nd = static_cast<int>(d.digits.size());
  // Exponent form when the exponent is below -4 or at least the precision, which for the
  // shortest form is taken as 6.
  if (d.exponent < -4 || d.exponent >= 6) {
    out.push_back(d.digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    out.push_back('e');
    int e = d.exponent;
    out.push_back(e < 0 ? '-' : '+');
    if (e < 0) e = -e;
    if (e < 10) out.push_back('0');
    out += std::to_string(e);
    return out;
  }
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out += d.digits;
  } else if (nd <= d.exponent + 1) {
    out += d.digits;
    out.append(static_cast<size_t>(d.exponent + 1 - nd), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(d.exponent + 1));
    out.push_back('.');
    out.append(d.digits, static_cast<size_t>(d.exponent + 1));
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  auto space_at_front = [](std::string_view t, size_t* len) {
    const auto b = static_cast<unsigned char>(t[0]);
    *len = 1;
    if (b == ' ' || (b >= '\t' && b <= '\r')) return true;
    if (b < 0x80) return false;
    char32_t c = DecodeRune(t, len);
    return c == 0x85 || IsSeparator(c);
  };
  size_t len;
  while (!s.empty() && space_at_front(s, &len)) s.remove_prefix(len);
  // Trailing: step back over one UTF-8 character at a time.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      start--;
    }
    std::string_view tail = s.substr(start);
    if (!space_at_front(tail, &len) || len != tail.size()) {
      // Not a space, or a stray continuation byte: stop unless the last byte alone is ASCII
      // white space.
      const auto b = static_cast<unsigned char>(s.back());
      if (b == ' ' || (b >= '\t' && b <= '\r')) {
        s.remove_suffix(1);
        continue;
      }
      break;
    }
    s.remove_suffix(len);
  }
  return s;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLowerChar(c);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
  }
  return true;
}

}  // namespace av::base
