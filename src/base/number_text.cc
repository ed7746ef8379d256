#include "base/number_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace av::base::json {
namespace {

using U128 = unsigned __int128;

// 5^0 to 5^27, the powers of five that fit 64 bits.
constexpr int kMaxPow5 = 27;
constexpr std::array<uint64_t, kMaxPow5 + 1> kPow5 = [] {
  std::array<uint64_t, kMaxPow5 + 1> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); i++) p[i] = p[i - 1] * 5;
  return p;
}();

// The doubles nearest to 10^0 to 10^27 and to 10^-1 to 10^-27 (within an ulp or two).
constexpr int kMaxPow10 = kMaxPow5;
constexpr std::array<double, kMaxPow10 + 1> kPow10 = [] {
  std::array<double, kMaxPow10 + 1> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); i++) p[i] = p[i - 1] * 10;
  return p;
}();
constexpr std::array<double, kMaxPow10 + 1> kNegPow10 = [] {
  std::array<double, kMaxPow10 + 1> p{};
  for (size_t i = 0; i < p.size(); i++) p[i] = 1 / kPow10[i];
  return p;
}();

// The largest power of ten that a double holds exactly.
constexpr int kExactPow10 = 22;

// The widest decimal exponent of a 16- or 17-digit literal that IsShortestNearest takes.
constexpr int kMaxQ = kMaxPow5 - 1;

// Exact comparisons between decimals a·10^(q−1) and binary fractions b·2^(e−2), with
// a < 2^60 and b < 2^56: each side is scaled to a whole number, X(a) = a·x_unit and
// Y(b) = b·y_unit, so that X(a) < Y(b) exactly when a·10^(q−1) < b·2^(e−2). 10^(q−1) is
// 5^(q−1)·2^(q−1): the power of five goes to the side where it is whole, the power of two
// to either side as a shift.
class Scale {
 public:
  // False when the scaled values might not fit 128 bits (never for |q| <= kMaxQ and the
  // exponents of normal doubles near 10^q, but checked all the same).
  bool Set(int q, int e) {
    const int five = q - 1;
    const int shift = (e - 2) - (q - 1);  // b·2^(e−2) against a·5^(q−1)·2^(q−1)
    if (five < -kMaxPow5 || five > kMaxPow5) return false;
    U128 x = five >= 0 ? kPow5[five] : 1;
    U128 y = five >= 0 ? 1 : kPow5[-five];
    if (shift >= 0) {
      if (!ShiftFits(y, shift)) return false;
      y <<= shift;
    } else {
      if (!ShiftFits(x, -shift)) return false;
      x <<= -shift;
    }
    x_unit_ = x;
    y_unit_ = y;
    return true;
  }
  U128 X(uint64_t a) const { return x_unit_ * a; }
  U128 Y(uint64_t b) const { return y_unit_ * b; }

 private:
  // True when u·2^s times a factor below 2^60 stays below 2^128.
  static bool ShiftFits(U128 u, int s) { return s < 68 && (u >> (68 - s)) == 0; }

  U128 x_unit_ = 0;
  U128 y_unit_ = 0;
};

// True when w·10^q (w of 16 or 17 digits, the last non-zero; |q| <= kMaxQ) is the
// shortest text of the double nearest to it and the nearest such text to that double, so
// that ECMAScript writes that double with the digits of w. False when it is not, or when
// the double is not normal.
bool IsShortestNearest(uint64_t w, int q) {
  // The double nearest to w·10^q: the floating estimate (at most three roundings, each of
  // an ulp or two) is within a few steps of it, and the exact placement moves it there.
  // Powers of ten up to 10^22 are exact doubles and a quotient is rounded once, so for a w
  // below 2^53 and such a power the estimate is the nearest double itself.
  const double c = q >= 0              ? static_cast<double>(w) * kPow10[q]
                   : -q <= kExactPow10 ? static_cast<double>(w) / kPow10[-q]
                                       : static_cast<double>(w) * kNegPow10[-q];
  auto bits = std::bit_cast<uint64_t>(c);
  // In units of 10^(q−1) and 2^(e−2) (see Scale): the literal is 10w, the double 4m, and
  // the reals that read back to the double run from `lo` to `hi`, both included when m is
  // even (reading rounds ties to the even mantissa). The gap below a power of two is half
  // the gap above it.
  Scale scale;
  uint64_t m = 0;
  bool even = false;
  U128 lo = 0;
  U128 hi = 0;
  for (int step = 0;; step++) {
    const auto biased = static_cast<int>(bits >> 52);
    if (step == 8 || biased == 0 || biased == 2047) return false;
    m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    if (!scale.Set(q, biased - 1075)) return false;
    const bool narrow = m == (uint64_t{1} << 52) && biased > 1;
    even = m % 2 == 0;
    lo = scale.Y(narrow ? 4 * m - 1 : 4 * m - 2);
    hi = scale.Y(4 * m + 2);
    const U128 literal = scale.X(10 * w);
    if (literal < lo || (literal == lo && !even)) {
      bits--;
    } else if (literal > hi || (literal == hi && !even)) {
      bits++;
    } else {
      break;
    }
  }
  // No text of fewer digits reads back to it: such a text would be a multiple of 10^(q+1),
  // and the reals that read back to it are an interval holding w·10^q, so one of the two
  // multiples of 10^(q+1) around w·10^q would read back too.
  const uint64_t t = w / 10;
  const U128 down = scale.X(100 * t);
  const U128 up = scale.X(100 * (t + 1));
  if (down > lo || (down == lo && even)) return false;
  if (up < hi || (up == hi && even)) return false;
  // Nearer to the double than either neighbour w ± 1: the double lies between
  // (w − 1/2)·10^q and (w + 1/2)·10^q. Halfway between w and a neighbour, the even one of
  // the two is written.
  const U128 d = scale.Y(4 * m);
  const U128 below = scale.X(10 * w - 5);
  const U128 above = scale.X(10 * w + 5);
  if (below == d || above == d) return w % 2 == 0;
  return below < d && d < above;
}

// The value of the eight decimal digits at `s`, combined in pairs, fours and eights within
// one 64-bit word instead of one digit after the other.
uint64_t EightDigits(const char* s) {
  uint64_t v;
  std::memcpy(&v, s, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  v -= 0x3030303030303030;
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FF;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFF;
  return (v * 10000 + (v >> 32)) & 0xFFFFFFFF;
}

// 10^0 to 10^17 as whole numbers.
constexpr std::array<uint64_t, 18> kTenTo = [] {
  std::array<uint64_t, 18> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); i++) p[i] = p[i - 1] * 10;
  return p;
}();

// The value of the `len` (at most 19) decimal digits at `s`, eight at a time where it can.
uint64_t DigitsValue(const char* s, int64_t len) {
  uint64_t v = 0;
  for (; len >= 8; s += 8, len -= 8) v = v * 100000000 + EightDigits(s);
  for (; len > 0; s++, len--) v = v * 10 + static_cast<uint64_t>(*s - '0');
  return v;
}

// True when a number literal that does not fit a double is too large rather than too small:
// its decimal exponent (position of the first significant digit plus the written exponent)
// is positive. Only called for literals that the JSON grammar accepted.
bool Overflows(std::string_view lit) {
  size_t i = lit[0] == '-' ? 1 : 0;
  const size_t e = lit.find_first_of("eE");
  const std::string_view mantissa = lit.substr(i, e == std::string_view::npos ? e : e - i);
  const size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  int64_t lead;
  if (whole != "0") {
    lead = static_cast<int64_t>(whole.size()) - 1;
  } else {
    const std::string_view frac =
        point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    const size_t nz = frac.find_first_not_of('0');
    lead = -static_cast<int64_t>(nz == std::string_view::npos ? frac.size() : nz) - 1;
  }
  int64_t exp = 0;
  if (e != std::string_view::npos) {
    size_t j = e + 1;
    const bool neg = lit[j] == '-';
    if (lit[j] == '+' || lit[j] == '-') j++;
    for (; j < lit.size(); j++) {
      exp = std::min<int64_t>(exp * 10 + (lit[j] - '0'), int64_t{1} << 40);
    }
    if (neg) exp = -exp;
  }
  return lead + exp > 0;
}

}  // namespace

size_t WriteDigits(bool negative, const char* digits, int k, int n, char* buf) {
  char* p = buf;
  if (negative) *p++ = '-';
  if (k <= n && n <= 21) {
    p = std::copy(digits, digits + k, p);
    p = std::fill_n(p, n - k, '0');
  } else if (0 < n && n <= 21) {
    p = std::copy(digits, digits + n, p);
    *p++ = '.';
    p = std::copy(digits + n, digits + k, p);
  } else if (-6 < n && n <= 0) {
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, -n, '0');
    p = std::copy(digits, digits + k, p);
  } else {
    *p++ = digits[0];
    if (k > 1) {
      *p++ = '.';
      p = std::copy(digits + 1, digits + k, p);
    }
    *p++ = 'e';
    int shown = n - 1;
    *p++ = shown < 0 ? '-' : '+';
    if (shown < 0) shown = -shown;
    char rev[4];
    int len = 0;
    do {
      rev[len++] = static_cast<char>('0' + shown % 10);
      shown /= 10;
    } while (shown > 0);
    while (len > 0) *p++ = rev[--len];
  }
  return static_cast<size_t>(p - buf);
}

std::string_view DecidedNumber(std::string_view lit, const NumberScan& scan,
                               char (&buf)[kNumberText]) {
  const char* const begin = lit.data();
  const char* const end = begin + lit.size();
  const bool negative = *begin == '-';
  // The literal's parts, from where the scan found its point and its exponent.
  const char* exp_begin = end;
  if (scan.exponent) {
    while (*(exp_begin - 1) != 'e' && *(exp_begin - 1) != 'E') exp_begin--;
  }
  const char* const mantissa_end = scan.exponent ? exp_begin - 1 : end;
  const char* const int_begin = begin + negative;
  const char* const int_end = scan.point != nullptr ? scan.point : mantissa_end;
  const char* const frac_begin = scan.point != nullptr ? scan.point + 1 : mantissa_end;
  const char* const frac_end = mantissa_end;
  // The significant digits: a run in the whole part and a run in the fraction, from the
  // first non-zero digit to the last. `n` places them: the value is 0.d1d2... × 10^n.
  const char* a0 = int_begin;
  const char* a1 = int_end;
  const char* b0 = frac_begin;
  const char* b1 = frac_end;
  int64_t n = int_end - int_begin;
  if (*int_begin == '0') {  // the whole part is "0" alone
    a0 = a1;
    while (b0 < b1 && *b0 == '0') b0++;
    n = frac_begin - b0;
  }
  while (b1 > b0 && b1[-1] == '0') b1--;
  if (b1 == b0) {
    while (a1 > a0 && a1[-1] == '0') a1--;
  }
  const int64_t whole_digits = a1 - a0;
  const int64_t fraction_digits = b1 - b0;
  if (whole_digits + fraction_digits == 0) return "0";
  if (whole_digits + fraction_digits > 17) return {};
  const int k = static_cast<int>(whole_digits + fraction_digits);
  if (scan.exponent) {  // held within a bound far past every double
    const char* p = exp_begin;
    const bool down = *p == '-';
    if (*p == '+' || *p == '-') p++;
    int exp = 0;
    for (; p < end; p++) exp = std::min(exp * 10 + (*p - '0'), 100000);
    n += down ? -exp : exp;
  }
  // ECMAScript writes magnitudes from 1e-6 to 1e21 in plain decimal notation: there a
  // literal without an exponent and without zeros ending its fraction is written as it
  // stands, once its digits are decided.
  const bool as_written =
      !scan.exponent && (scan.point == nullptr || end[-1] != '0') && n > -6 && n <= 21;
  if (k <= 15) {
    // Distinct decimals of up to 15 digits read back as distinct normal doubles, each of
    // which prints as its decimal again.
    if (n < -300 || n > 300) return {};
    if (as_written) return lit;
  } else if (n - k < -kMaxQ || n - k > kMaxQ) {
    return {};
  }
  if (k >= 16) {
    // The digits are read where they stand: the literal is mostly written as it is.
    const uint64_t w =
        DigitsValue(a0, whole_digits) * kTenTo[fraction_digits] + DigitsValue(b0, fraction_digits);
    if (!IsShortestNearest(w, static_cast<int>(n) - k)) return {};
    if (as_written) return lit;
  }
  char digits[17];
  std::copy(a0, a1, digits);
  std::copy(b0, b1, digits + whole_digits);
  return {buf, WriteDigits(negative, digits, k, static_cast<int>(n), buf)};
}

size_t WriteFinite(double x, char* buf) {
  char sci[kNumberText];
  // The shortest round-trip digits, as d.ddde±x.
  auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(x), std::chars_format::scientific);
  const char* e = std::find(sci, res.ptr, 'e');
  char digits[24];
  int k = 0;
  for (const char* p = sci; p < e; p++) {
    if (*p != '.') digits[k++] = *p;
  }
  int exp10 = 0;
  std::from_chars(e[1] == '+' ? e + 2 : e + 1, res.ptr, exp10);
  // x = 0.d1d2...dk * 10^n, as ECMAScript's Number::toString states it.
  return WriteDigits(x < 0, digits, k, exp10 + 1, buf);
}

Result<double> ParseNumber(std::string_view lit) {
  double d = 0;
  auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  if (ec == std::errc() && end == lit.data() + lit.size()) return d;
  if (ec == std::errc::result_out_of_range) {
    if (Overflows(lit)) return Fail("value out of range");
    return lit[0] == '-' ? -0.0 : 0.0;
  }
  return Fail("invalid syntax");
}

std::string_view ShortestNumber(std::string_view lit, char (&buf)[kNumberText]) {
  auto d = ParseNumber(lit);
  if (!d) return {};
  if (*d == 0) return "0";
  return std::string_view(buf, WriteFinite(*d, buf));
}

}  // namespace av::base::json
