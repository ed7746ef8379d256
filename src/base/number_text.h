// The canonical text of numbers: ECMAScript's Number-to-String form of the double a number
// stands for, written from decimal digits.
#ifndef AUDIT_VERIFY_BASE_NUMBER_TEXT_H_
#define AUDIT_VERIFY_BASE_NUMBER_TEXT_H_

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/json_grammar.h"

namespace av::base::json {

// Room for the longest canonical number text: "-", 17 digits, ".", "e-324" and more.
inline constexpr size_t kNumberText = 40;

// Writes into `buf` the number 0.d1d2...dk × 10^n, negated when `negative`, in ECMAScript's
// notation: plain decimal when 1e-6 <= magnitude < 1e21, else "d.ddde±x". `digits` holds the
// k (1 to 17) digits, the first and the last non-zero. Returns the length written; cannot
// fail.
size_t WriteDigits(bool negative, const char* digits, int k, int n, char* buf);

// The canonical text of the number literal `lit`, one whole literal of JSON's grammar that
// `scan` (ScanNumber) read without a fault, decided from its decimal digits without a
// round trip through a double's text: "0" for zeros, else written into `buf`. Decides literals of
// up to 15 significant digits of a magnitude well inside the range of normal doubles (they are
// their own shortest form), and literals of 16 or 17 significant digits between about 1e-10 and
// 1e41 that are, by exact arithmetic, the shortest form that reads back to their double and the
// nearest to it. Empty for every other literal: the caller then parses it and prints the shortest
// form.
std::string_view DecidedNumber(std::string_view lit, const NumberScan& scan,
                               char (&buf)[kNumberText]);

// Writes the canonical text of the finite, non-zero `x` into `buf` and returns its length.
size_t WriteFinite(double x, char* buf);

// The double nearest to a JSON number literal. Literals beyond the largest double fail with
// "value out of range"; literals too small for a double give zero of their sign.
Result<double> ParseNumber(std::string_view lit);

// The shortest text of the double nearest to the number literal `lit`, written into `buf`;
// "0" for zero of either sign. Empty when the literal is beyond the largest double.
std::string_view ShortestNumber(std::string_view lit, char (&buf)[kNumberText]);

// The canonical text of the number literal `lit`, one that ScanNumber read completely;
// `scan` is what ScanNumber found in it. Whole numbers of up to 15 digits are
// exact doubles and stand as they are, but for "-0"; most other literals are decided from
// their digits, and the rest are written as the shortest text of their double, into `buf`.
// Empty when the literal is beyond the largest double. Inline and small: short whole numbers
// are the common case of the quick canonicaliser and the canonical check.
inline std::string_view CanonicalNumber(std::string_view lit, const NumberScan& scan,
                                        char (&buf)[kNumberText]) {
  if (scan.Whole() && lit.size() <= 15 + static_cast<size_t>(lit[0] == '-')) {
    if (lit.size() == 2 && lit[0] == '-' && lit[1] == '0') return "0";
    return lit;
  }
  if (const std::string_view decided = DecidedNumber(lit, scan, buf); !decided.empty()) {
    return decided;
  }
  return ShortestNumber(lit, buf);
}

}  // namespace av::base::json

#endif  // AUDIT_VERIFY_BASE_NUMBER_TEXT_H_
