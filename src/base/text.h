// Text formats used by the program's messages: quoted texts, durations and the shortest
// float form, each written exactly one way, so that a message reads the same on every run.
#ifndef AUDIT_VERIFY_BASE_TEXT_H_
#define AUDIT_VERIFY_BASE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace av::base {

// The double-quoted form of `s`: quote and backslash escaped; \a \b \f \n \r \t \v for
// those controls; other ASCII controls and DEL as \xNN; other non-printable code points as
// \uXXXX or \UXXXXXXXX; each byte of an invalid UTF-8 sequence as \xNN; printable
// characters, non-ASCII included, kept raw. Hex digits are lower case.
std::string Quote(std::string_view s);

// `s` made safe to show on a terminal as part of one line: every character that Quote
// escapes, but for the double quote and the backslash, is written as Quote writes it (line
// feeds, carriage returns, escape bytes, other controls, non-printable code points, bytes of
// invalid UTF-8); everything else is kept as it is. A text without such characters comes
// back unchanged.
std::string EscapeControls(std::string_view s);

// The single-quoted form of one character, e.g. '}' or '\n', escaped as in Quote (a single
// quote is escaped instead of a double quote).
std::string QuoteRune(char32_t c);

// A duration given in nanoseconds as text: "2m0s", "1m30s", "24h0m0s", "1.5s", "250ms",
// "1µs", "15ns", "0s"; negative durations carry a leading "-".
std::string FormatDuration(int64_t nanos);

// The shortest text of `x` in %g form: plain notation for decimal exponents from -4 to 5,
// otherwise d.ddde±XX with at least two exponent digits ("50", "0.5", "1e+06", "1e+21").
// NaN and infinities are "NaN", "+Inf" and "-Inf".
std::string FormatG(double x);

// The shortest decimal digits that read back to exactly |x| (finite, non-zero), as the
// digit string and the decimal exponent of its first digit: 1500 gives {"15", 3}, 0.05 gives
// {"5", -2}.
struct ShortestDigits {
  std::string digits;
  int exponent;
};
ShortestDigits Shortest(double x);

// Decodes one UTF-8 character at the front of `s`. Returns the code point and stores its
// length in *len; an invalid or truncated sequence (overlong forms and surrogates included)
// returns U+FFFD with *len = 1. `s` must not be empty.
char32_t DecodeRune(std::string_view s, size_t* len);

// Appends the UTF-8 encoding of `c` to `out`; surrogates and values past U+10FFFF are
// written as U+FFFD.
void AppendRune(std::string& out, char32_t c);

// True when `s` is entirely valid UTF-8.
bool ValidUTF8(std::string_view s);

// Removes leading and trailing white space (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);

// The first line of `text`: everything before its first line feed, or the whole text when it
// has none.
constexpr std::string_view FirstLine(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

// `c` lower-cased when it is an ASCII capital letter, else `c`.
constexpr char AsciiLowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `s` with its ASCII letters lower-cased; every other byte as it is.
std::string AsciiLower(std::string_view s);

// `s` with its ASCII letters upper-cased; every other byte as it is.
std::string AsciiUpper(std::string_view s);

// True when `a` and `b` are equal without regard to ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_TEXT_H_
