/*
 * Rewrites one JSON text in a single canonical form: no white space, object members sorted by the
 * UTF-16 code units of their names with duplicates refused, strings escaped only where they must
 * be, and numbers re-read as doubles and written by CanonicalNumber. Reader is a recursive-descent
 * parser with one forward cursor, at_; each method consumes one construct and returns its
 * canonical text, so output is built as input is read. Only objects hold output back, keeping
 * members in a map until the closing brace. Every error throws std::runtime_error through Fail.
 */
#include "support/canonical_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace av::testing_support {
namespace {

// Deeper nesting than any fixture needs; bounds the reader's recursion.
constexpr int kMaxDepth = 512;

// Being [[noreturn]], code after a Fail call is never reached, so callers such as Escape and Hex4
// can fall out of a branch after it.
[[noreturn]] void Fail(const std::string& why) {
  throw std::runtime_error("canonical json: " + why);
}

// The reader hands this no surrogates, since String turns them into U+FFFD; e.g. U+00E9 takes the
// two-byte branch, giving 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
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

// The UTF-16 code units of a sequence of code points.
std::u16string Utf16(const std::u32string& s) {
  // Used only as the sort key of member names; comparing UTF-16 units rather than code points puts
  // U+10000 and above (encoded from 0xD800) before U+E000..U+FFFF.
  std::u16string out;
  for (char32_t c : s) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

// A string as the canonical form writes it, quotes included.
void WriteString(std::string& out, const std::u32string& s) {
  out.push_back('"');
  for (char32_t c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          AppendUtf8(out, c);
        }
    }
  }
  out.push_back('"');
}

// Reads one JSON text and writes its canonical form as it goes: values are written as soon
// as they are read, and an object's members are collected, sorted, then written.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  std::string Document() {
    SkipSpace();
    std::string out = Value(0);
    SkipSpace();
    if (at_ != in_.size()) Fail("trailing data after the value");
    return out;
  }

 private:
  std::string Value(int depth) {
    // depth counts the enclosing arrays and objects, so a value inside more than 512 of them is
    // refused before the recursion goes deeper.
    if (depth > kMaxDepth) Fail("nested too deep");
    if (at_ == in_.size()) Fail("unexpected end");
    switch (in_[at_]) {
      case '{': return Object(depth);
      case '[': return Array(depth);
      case '"': {
        std::string out;
        WriteString(out, String());
        return out;
      }
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      // Anything else, including a ']' after a trailing comma, goes to Number, which reports it as
      // an unexpected character.
      default: return Number();
    }
  }

  std::string Object(int depth) {
    at_++;                                          // {
    std::map<std::u16string, std::string> members;  // name in UTF-16 -> "name":value
    SkipSpace();
    if (Peek() == '}') {
      at_++;
      return "{}";
    }
    for (;;) {
      SkipSpace();
      if (Peek() != '"') Fail(fmt::format("member name expected at offset {}", at_));
      const std::u32string name = String();
      SkipSpace();
      Expect(':');
      SkipSpace();
      std::string member;
      WriteString(member, name);
      member.push_back(':');
      member += Value(depth + 1);
      if (!members.emplace(Utf16(name), std::move(member)).second) {
        Fail("duplicate member name");
      }
      SkipSpace();
      if (Peek() == ',') {
        at_++;
        continue;
      }
      Expect('}');
      break;
    }
    // std::u16string compares by code unit, the order the canonical form sorts names in.
    std::string out = "{";
    for (const auto& [name, member] : members) {
      // A size above 1 means a member already follows the brace, so commas go only between
      // members; Array keeps the same rule.
      if (out.size() > 1) out.push_back(',');
      out += member;
    }
    return out + "}";
  }

  std::string Array(int depth) {
    at_++;  // [
    std::string out = "[";
    SkipSpace();
    if (Peek() == ']') {
      at_++;
      return "[]";
    }
    for (;;) {
      SkipSpace();
      if (out.size() > 1) out.push_back(',');
      out += Value(depth + 1);
      SkipSpace();
      if (Peek() == ',') {
        at_++;
        continue;
      }
      Expect(']');
      return out + "]";
    }
  }

  // A string literal's code points; lone surrogates and bytes that are not UTF-8 become
  // U+FFFD.
  std::u32string String() {
    at_++;  // "
    std::u32string out;
    for (;;) {
      if (at_ == in_.size()) Fail("unterminated string");
      const auto c = static_cast<unsigned char>(in_[at_]);
      if (c == '"') {
        at_++;
        return out;
      }
      // Raw bytes below 0x20 are refused; DEL and bytes of 0x80 and above go on to UTF-8 decoding.
      if (c < 0x20) Fail("control character in a string");
      if (c == '\\') {
        out.push_back(Escape());
        continue;
      }
      out.push_back(Utf8Char());
    }
  }

  char32_t Escape() {
    at_++;  // backslash
    if (at_ == in_.size()) Fail("unterminated escape");
    const char e = in_[at_++];
    switch (e) {
      case '"': return '"';
      case '\\': return '\\';
      case '/': return '/';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'u': break;
      default: Fail(fmt::format("bad escape at offset {}", at_ - 1));
    }
    const char32_t first = Hex4();
    // A code point outside the surrogate range is returned as is; a high surrogate followed by a
    // low one is joined, e.g. D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (first < 0xD800 || first > 0xDFFF) return first;
    if (first <= 0xDBFF && in_.substr(at_, 2) == "\\u") {
      const size_t back = at_;
      at_ += 2;
      const char32_t second = Hex4();
      if (second >= 0xDC00 && second <= 0xDFFF) {
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      }
      at_ = back;  // not a low surrogate: read on its own
    }
    return 0xFFFD;
  }

  char32_t Hex4() {
    // at_ never passes the input's end, so the subtraction cannot wrap; from_chars takes hex
    // digits of either case but no sign, and the end check refuses fewer than four digits.
    if (in_.size() - at_ < 4) Fail("short \\u escape");
    unsigned v = 0;
    auto [end, ec] = std::from_chars(in_.data() + at_, in_.data() + at_ + 4, v, 16);
    if (ec != std::errc() || end != in_.data() + at_ + 4) Fail("bad \\u escape");
    at_ += 4;
    return v;
  }

  // One UTF-8 encoded character, or U+FFFD for one byte that does not start one.
  char32_t Utf8Char() {
    const auto b0 = static_cast<unsigned char>(in_[at_]);
    int len = 0;
    char32_t c = 0, min = 0;
    if (b0 < 0x80) {
      at_++;
      return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, c = b0 & 0x07, min = 0x10000;
    }
    // A byte that cannot start a sequence (a lone continuation byte, or 0xF8 and above) or a
    // sequence cut off by the end of input yields U+FFFD.
    if (len == 0 || in_.size() - at_ < static_cast<size_t>(len)) {
      at_++;
      return 0xFFFD;
    }
    for (int i = 1; i < len; i++) {
      const auto b = static_cast<unsigned char>(in_[at_ + i]);
      if ((b & 0xC0) != 0x80) {
        at_++;
        return 0xFFFD;
      }
      c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, values above 0x10FFFF and encoded surrogates are refused too. Each failure
    // consumes one byte only, so the following bytes are read again as possible starts: overlong
    // C0 80 gives two U+FFFD.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      at_++;
      return 0xFFFD;
    }
    at_ += len;
    return c;
  }

  std::string Number() {
    // The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    const size_t start = at_;
    auto digits = [&] {
      const size_t from = at_;
      while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') at_++;
      return at_ - from;
    };
    // A leading zero ends the integer part, so "01" reads as 0 and the 1 is left to fail the
    // caller's next check.
    if (Peek() == '-') at_++;
    if (Peek() == '0') {
      at_++;
    } else if (digits() == 0) {
      Fail(fmt::format("unexpected character at offset {}", start));
    }
    if (Peek() == '.') {
      at_++;
      if (digits() == 0) Fail("digits expected after '.'");
    }
    if (Peek() == 'e' || Peek() == 'E') {
      at_++;
      if (Peek() == '+' || Peek() == '-') at_++;
      if (digits() == 0) Fail("digits expected in the exponent");
    }
    const std::string text(in_.substr(start, at_ - start));
    const double x = std::strtod(text.c_str(), nullptr);  // underflow gives 0 or a subnormal
    if (std::isinf(x)) Fail("number " + text + " beyond the largest double");
    // Only the value survives, so "1.0", "1e0" and "10E-1" all give "1", and "-0" gives "0"
    // because negative zero equals 0 in CanonicalNumber's first test.
    return CanonicalNumber(x);
  }

  std::string Literal(std::string_view word) {
    if (in_.substr(at_, word.size()) != word) Fail(fmt::format("bad literal at offset {}", at_));
    at_ += word.size();
    return std::string(word);
  }

  // Gives NUL at the end of input, so each comparison with an expected character fails there
  // instead of reading past the end.
  char Peek() const { return at_ < in_.size() ? in_[at_] : '\0'; }

  void Expect(char c) {
    if (Peek() != c) Fail(fmt::format("'{}' expected at offset {}", c, at_));
    at_++;
  }

  void SkipSpace() {
    while (at_ < in_.size() &&
           (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\n' || in_[at_] == '\r')) {
      at_++;
    }
  }

  std::string_view in_;
  size_t at_ = 0;
};

}  // namespace

std::string CanonicalJson(std::string_view json) { return Reader(json).Document(); }

std::string CanonicalNumber(double x) {
  if (x == 0) return "0";
  std::string out = x < 0 ? "-" : "";
  // The shortest digits that read back to x, as "d.ddde±XX".
  char buf[64];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  if (ec != std::errc()) Fail("number not written");
  const std::string_view sci(buf, end - buf);
  const size_t e = sci.find('e');
  std::string digits(sci.substr(0, e));
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int k = static_cast<int>(digits.size());
  // x = 0.digits × 10^n, as the ECMAScript rules count the exponent.
  const int n = std::atoi(std::string(sci.substr(e + 1)).c_str()) + 1;
  // Appended piece by piece: GCC 12 at -O3 reports a false overlap (-Wrestrict) for
  // operator+ on a literal and a string.
  if (k <= n && n <= 21) {
    // Integers of up to 21 digits: 1e20 is "1e+20", so k = 1, n = 21, written as 1 followed by
    // twenty zeros.
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 123.45 is "1.2345e+02", so digits "12345", k = 5, n = 3,
    // written 123.45.
    out.append(digits, 0, static_cast<size_t>(n));
    out += '.';
    out.append(digits, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small fractions: 0.00015 is "1.5e-04", so k = 2, n = -3, written "0." then three zeros then
    // 15.
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    // Exponent form for the rest: 1e21 (n = 22) gives 1e+21, and 1.5e-7 (n = -6) gives 1.5e-7.
    out += digits.substr(0, 1);
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += fmt::format("e{}{}", n - 1 < 0 ? '-' : '+', std::abs(n - 1));
  }
  return out;
}

}  // namespace av::testing_support
