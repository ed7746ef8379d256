// The canonical text of numbers: ECMAScript's Number-to-String form of the double a number
// stands for, written from decimal digits.
#ifndef AUDIT_VERIFY_AUDIT_NUMBER_TEXT_H_
#define AUDIT_VERIFY_AUDIT_NUMBER_TEXT_H_

#include <cstddef>
#include <string_view>

#include "base/json_grammar.h"

namespace audit {

// Room for the longest canonical number text: "-", 17 digits, ".", "e-324" and more.
inline constexpr size_t kNumberText = 40;

// Writes into `buf` the number 0.d1d2...dk × 10^n, negated when `negative`, in ECMAScript's
// notation: plain decimal when 1e-6 <= magnitude < 1e21, else "d.ddde±x". `digits` holds the
// k (1 to 17) digits, the first and the last non-zero. Returns the length written; cannot
// fail.
size_t WriteDigits(bool negative, const char* digits, int k, int n, char* buf);

// The canonical text of the number literal `lit`, one whole literal of JSON's grammar that
// `scan` (base::json::ScanNumber) read without a fault, decided from its decimal digits without a
// round trip through a double's text: "0" for zeros, else written into `buf`. Decides literals of
// up to 15 significant digits of a magnitude well inside the range of normal doubles (they are
// their own shortest form), and literals of 16 or 17 significant digits between about 1e-10 and
// 1e41 that are, by exact arithmetic, the shortest form that reads back to their double and the
// nearest to it. Empty for every other literal: the caller then parses it and prints the shortest
// form.
std::string_view DecidedNumber(std::string_view lit, const base::json::NumberScan& scan,
                               char (&buf)[kNumberText]);

}  // namespace audit

#endif  // AUDIT_VERIFY_AUDIT_NUMBER_TEXT_H_
