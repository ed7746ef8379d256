#include "base/number_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/canonical_json.h"
#include "base/json_grammar.h"

namespace av::base::json {
namespace {

// DecidedNumber on `lit`, which must be one whole JSON number literal.
std::string Decide(const std::string& lit) {
  const base::json::NumberScan scan = base::json::ScanNumber(lit.data(), lit.data() + lit.size());
  if (scan.fault != base::json::NumberFault::kNone || scan.end != lit.data() + lit.size()) {
    ADD_FAILURE() << lit << " is not a JSON number";
    return "";
  }
  char buf[kNumberText];
  return std::string(DecidedNumber(lit, scan, buf));
}

// Holds DecidedNumber against the slow path it stands in for: parsing the literal to the
// nearest double and printing that double's shortest text (FormatNumber).
class Differential {
 public:
  // Checks one literal; true when DecidedNumber decided it.
  bool Check(const std::string& lit) {
    checked_++;
    const std::string decided = Decide(lit);
    if (decided.empty()) return false;
    double d = 0;
    const auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), d);
    if (ec != std::errc() || end != lit.data() + lit.size()) {
      Fail(lit, decided, "the literal does not read as a double");
      return true;
    }
    auto want = FormatNumber(d);
    if (!want || decided != *want) Fail(lit, decided, want ? *want : want.error().text());
    return true;
  }

  // Checks every literal of 16 and of 17 significant digits, in exponent form, from a
  // little below the double before `x` to a little above the double after it.
  void CheckEveryLiteralAround(double x) {
    const double prev = std::nextafter(x, 0.0);
    const double next = std::nextafter(x, INFINITY);
    if (prev == 0 || !std::isfinite(next)) return;
    for (int digits = 16; digits <= 17; digits++) {
      // prev as d.ddd...e±x with `digits` digits: its mantissa as a whole number W, and the
      // exponent of W's last digit.
      const std::string sci = fmt::format("{:.{}e}", prev, digits - 1);
      const size_t e = sci.find('e');
      std::string mantissa = sci.substr(0, e);
      mantissa.erase(1, 1);  // the point
      const int64_t w = std::stoll(mantissa);
      const int q = std::stoi(sci.substr(e + 1)) - (digits - 1);
      for (int64_t j = -2; j < 400; j++) {
        const std::string lit = fmt::format("{}e{}", w + j, q);
        Check(lit);
        if (j > 2 && std::strtod(lit.c_str(), nullptr) > next) break;
      }
    }
  }

  int checked() const { return checked_; }

 private:
  void Fail(const std::string& lit, const std::string& got, const std::string& want) {
    if (++failures_ <= 20) {
      ADD_FAILURE() << lit << ": decided " << got << ", the slow path writes " << want;
    }
  }

  int checked_ = 0;
  int failures_ = 0;
};

// The spellings a writer may give `x`: shortest, 15 to 17 significant digits in %g and %e
// form, with trailing zeros, and negated.
std::vector<std::string> Spellings(double x) {
  std::vector<std::string> s = {fmt::format("{}", x),      fmt::format("{:.15g}", x),
                                fmt::format("{:.16g}", x), fmt::format("{:.17g}", x),
                                fmt::format("{:.16e}", x), fmt::format("{:.15E}", x)};
  s.push_back(s[0].find_first_of("eE.") == std::string::npos ? s[0] + ".000" : s[0] + "00");
  const size_t n = s.size();
  for (size_t i = 0; i < n; i++) {
    if (s[i][0] != '-') s.push_back("-" + s[i]);
  }
  // Written as JSON writes them: no "+" in exponents, no leading zeros there.
  for (std::string& t : s) {
    const size_t e = t.find_first_of("eE");
    if (e == std::string::npos) continue;
    size_t i = e + 1;
    if (t[i] == '+') t.erase(i, 1);
    if (t[i] == '-') i++;
    while (i + 1 < t.size() && t[i] == '0') t.erase(i, 1);
  }
  return s;
}

TEST(DecidedNumberTest, AgreesWithTheSlowPathOnRandomDoubles) {
  Differential diff;
  std::mt19937_64 rng(20261217);
  std::uniform_real_distribution<double> unit(0, 1);
  int shortest = 0;
  int decided = 0;
  for (int i = 0; i < 100000; i++) {
    // Math.random() values, scaled as applications scale them, and doubles of any exponent.
    double x;
    switch (i % 4) {
      case 0: x = unit(rng); break;
      case 1: x = unit(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 12); break;
      case 2: x = 0.1 * static_cast<double>(rng() % 1000) + 0.2; break;
      default: x = std::bit_cast<double>(rng() & 0x7FFFFFFFFFFFFFFF); break;
    }
    if (!std::isfinite(x)) continue;
    for (const std::string& lit : Spellings(x)) diff.Check(lit);
    // The shortest text of a double between 1e-9 and 1e21 is decided without the slow
    // path: that is the case the quick canonicaliser is fast for.
    const double m = std::fabs(x);
    if (m >= 1e-9 && m < 1e21) {
      shortest++;
      if (diff.Check(fmt::format("{}", x))) decided++;
    }
  }
  EXPECT_EQ(decided, shortest);
  EXPECT_GT(shortest, 50000);
}

TEST(DecidedNumberTest, AgreesWithTheSlowPathAtBoundaries) {
  Differential diff;
  std::vector<double> xs;
  const auto around = [&xs](double x) {
    double lo = x;
    double hi = x;
    xs.push_back(x);
    for (int i = 0; i < 3; i++) {
      lo = std::nextafter(lo, 0.0);
      hi = std::nextafter(hi, INFINITY);
      xs.push_back(lo);
      xs.push_back(hi);
    }
  };
  for (int k = -325; k <= 308; k++) around(std::pow(10.0, k));
  for (int k = -1074; k <= 1023; k++) around(std::ldexp(1.0, k));
  for (double x :
       {9007199254740992.0, 18014398509481984.0, 4503599627370496.0, 1e21, 1e-6, 1e-7, 0.1, 0.2,
        0.3, 1.0 / 3, 2.0 / 3, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308}) {
    around(x);
  }
  for (double x : xs) {
    if (!std::isfinite(x)) continue;
    for (const std::string& lit : Spellings(x)) diff.Check(lit);
    // Literals beside the halfway points to the doubles on either side, which read back to
    // one or the other by the tie rule, and beside the quarter points: below a power of two
    // the gap to the next double down is half the gap up.
    const double prev = std::nextafter(x, 0.0);
    const double next = std::nextafter(x, INFINITY);
    if (!std::isfinite(next)) continue;
    for (const long double f : {0.25L, 0.375L, 0.5L, 0.625L}) {
      for (const long double at : {x + f * (static_cast<long double>(next) - x),
                                   x - f * (static_cast<long double>(x) - prev)}) {
        for (int digits = 15; digits <= 17; digits++) {
          diff.Check(fmt::format("{:.{}Lg}", at, digits));
          diff.Check(fmt::format("{:.{}Le}", at, digits - 1));
        }
      }
    }
  }
  // Every literal of 16 and 17 digits between the doubles beside each power of two and
  // each power of ten: below a power of two the gap to the next double down is half the
  // gap up, and a literal there reads back to either side by a hair.
  for (int k = -1074; k <= 1023; k++) diff.CheckEveryLiteralAround(std::ldexp(1.0, k));
  for (int k = -323; k <= 308; k++) diff.CheckEveryLiteralAround(std::pow(10.0, k));
  // Whole numbers beside 2^53, where doubles are two apart, and decimals of every length.
  for (const char* lit : {"9007199254740991",
                          "9007199254740993",
                          "9007199254740995",
                          "18014398509481985",
                          "18014398509481986",
                          "99999999999999999",
                          "9999999999999999",
                          "0.30000000000000004",
                          "0.10000000000000001",
                          "0.1000000000000000055511151231257827",
                          "1e21",
                          "1E+21",
                          "100000000000000000000000",
                          "0.000001",
                          "0.0000001",
                          "1.5e-7",
                          "123456789012345678",
                          "12345678901234567",
                          "1234567890123456.7",
                          "-0.0",
                          "0e5",
                          "0.000e-999",
                          "1e-400",
                          "4.9406564584124654e-324",
                          "2.4703282292062328e-324",
                          "1.7976931348623158e308"}) {
    diff.Check(lit);
  }
  EXPECT_GT(diff.checked(), 100000);
}

TEST(DecidedNumberTest, WhatItDecides) {
  const std::pair<std::string, std::string> cases[] = {
      {"0.30000000000000004", "0.30000000000000004"},
      {"-0.5488135039273248", "-0.5488135039273248"},
      {"72.6101086328834e0", "72.6101086328834"},
      {"1.0500000000000001E-6", "0.0000010500000000000001"},
      {"1.5e-7", "1.5e-7"},
      {"1e21", "1e+21"},
      {"100.000", "100"},
      {"-0.000", "0"},
      {"0.10000000000000001", ""},                 // 0.1 is shorter: the slow path writes it
      {"9007199254740993", ""},                    // reads as 2^53, which is written otherwise
      {"979934516372208.2", "979934516372208.2"},  // halfway between .2 and .3: the even
      {"979934516372208.3", ""},
      {"1.7976931348623157e308", ""},
      {"123456789012345678", ""},  // 18 digits
  };
  for (const auto& [lit, want] : cases) EXPECT_EQ(Decide(lit), want) << lit;
}

}  // namespace
}  // namespace av::base::json
