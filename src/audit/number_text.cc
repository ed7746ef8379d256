#include "audit/number_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace audit {
namespace {

using u128 = unsigned __int128;

// 5^0 to 5^27, the powers of five that fit 64 bits.
constexpr int kMaxPow5 = 27;
constexpr std::array<uint64_t, kMaxPow5 + 1> kPow5 = [] {
  std::array<uint64_t, kMaxPow5 + 1> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); i++) p[i] = p[i - 1] * 5;
  return p;
}();

// 10^0 to 10^22, the powers of ten that are exact doubles.
constexpr int kMaxExactPow10 = 22;
constexpr std::array<double, kMaxExactPow10 + 1> kPow10 = [] {
  std::array<double, kMaxExactPow10 + 1> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); i++) p[i] = p[i - 1] * 10;
  return p;
}();

// The sign of a·10^x − b·2^y, computed exactly: a < 2^64, b < 2^56, |x| <= kMaxPow5.
// 10^x is 5^x·2^x, so the comparison is between a 128-bit product on one side and a
// 128-bit product times a power of two on the other.
int Compare(uint64_t a, int x, uint64_t b, int y) {
  const u128 p = x >= 0 ? static_cast<u128>(a) * kPow5[x] : a;
  const u128 q = x >= 0 ? b : static_cast<u128>(b) * kPow5[-x];
  const int s = y - x;  // compare p with q·2^s
  if (s >= 0) {
    // q·2^s is at least 2^128, above every p, when it does not fit.
    if (s >= 128 || (s > 0 && (q >> (128 - s)) != 0)) return -1;
    const u128 r = q << s;
    return p < r ? -1 : (p > r ? 1 : 0);
  }
  const int t = -s;
  if (t >= 128 || (p >> (128 - t)) != 0) return 1;  // p > 0: p·2^t is at least 2^128
  const u128 l = p << t;
  return l < q ? -1 : (l > q ? 1 : 0);
}

// Where a·10^x lies against the reals that read back as the positive normal double
// m·2^e (m of 53 bits): -1 below them, 0 among them, 1 above. Reading rounds to the nearest
// double, ties to the even mantissa, so the halfway points belong to m when m is even. The
// gap below a power of two is half the gap above it.
int Place(uint64_t a, int x, uint64_t m, int e) {
  const bool inclusive = m % 2 == 0;
  const bool narrow_below = m == (uint64_t{1} << 52) && e > -1074;
  const int lo = narrow_below ? Compare(a, x, 4 * m - 1, e - 2) : Compare(a, x, 2 * m - 1, e - 1);
  if (lo < 0 || (lo == 0 && !inclusive)) return -1;
  const int hi = Compare(a, x, 2 * m + 1, e - 1);
  if (hi > 0 || (hi == 0 && !inclusive)) return 1;
  return 0;
}

// The widest decimal exponent IsShortestNearest takes: it compares at q - 1 and q + 1.
constexpr int kMaxQ = kMaxPow5 - 1;

// True when w·10^q (w of 16 or 17 digits, the last non-zero; |q| <= kMaxQ) is the
// shortest text of the double nearest to it and the nearest such text to that double, so
// that ECMAScript writes that double with the digits of w. False when it is not, or when
// the double is not normal.
bool IsShortestNearest(uint64_t w, int q) {
  // The double nearest to w·10^q: the floating estimate, rounded at most three times, is
  // within a few steps of it, and the exact placement moves it there.
  double c = static_cast<double>(w);
  for (int left = q; left != 0;) {
    const int step = std::clamp(left, -kMaxExactPow10, kMaxExactPow10);
    c = step >= 0 ? c * kPow10[step] : c / kPow10[-step];
    left -= step;
  }
  auto bits = std::bit_cast<uint64_t>(c);
  uint64_t m = 0;
  int e = 0;
  for (int step = 0;; step++) {
    const auto biased = static_cast<int>(bits >> 52);
    if (step == 6 || biased == 0 || biased == 2047) return false;
    m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    e = biased - 1075;
    const int place = Place(w, q, m, e);
    if (place == 0) break;
    bits += static_cast<uint64_t>(static_cast<int64_t>(place));
  }
  // No text of fewer digits reads back to it: such a text would be a multiple of 10^(q+1),
  // and the reals that read back to it are an interval holding w·10^q, so one of the two
  // multiples of 10^(q+1) around w·10^q would read back too.
  const uint64_t t = w / 10;
  if (Place(t, q + 1, m, e) == 0 || Place(t + 1, q + 1, m, e) == 0) return false;
  // Nearer to the double than either neighbour w ± 1: the double lies between
  // (w − 1/2)·10^q and (w + 1/2)·10^q. Halfway between w and a neighbour, the even one of
  // the two is written.
  const int below = Compare(10 * w - 5, q - 1, m, e);
  const int above = Compare(10 * w + 5, q - 1, m, e);
  if (below == 0 || above == 0) return w % 2 == 0;
  return below < 0 && above > 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

std::string_view DecidedNumber(std::string_view lit, char (&buf)[kNumberText]) {
  const char* p = lit.data();
  const char* const end = p + lit.size();
  const bool negative = *p == '-';
  if (negative) p++;
  // The significant digits: the first non-zero digit on, at most 17 kept; `count` of them
  // seen, `kept` up to the last non-zero one. `n` places them: the value is
  // 0.d1d2... × 10^n.
  char digits[17];
  int count = 0;
  int kept = 0;
  int64_t n = 0;
  bool fraction = false;
  for (; p < end; p++) {
    const char c = *p;
    if (c == '.') {
      fraction = true;
      continue;
    }
    if (!IsDigit(c)) break;
    if (count == 0 && c == '0') {
      if (fraction) n--;
      continue;
    }
    if (!fraction) n++;
    if (c != '0') {
      if (count >= 17) return {};
      // The zeros between the last kept digit and this one are significant.
      std::fill(digits + kept, digits + count, '0');
      digits[count] = c;
      kept = count + 1;
    }
    count++;
  }
  if (kept == 0) return "0";
  if (p < end) {  // the exponent, held within a bound far past every double
    p++;
    const bool down = *p == '-';
    if (*p == '+' || *p == '-') p++;
    int exp = 0;
    for (; p < end; p++) exp = std::min(exp * 10 + (*p - '0'), 100000);
    n += down ? -exp : exp;
  }
  const int k = kept;
  if (k <= 15) {
    // Distinct decimals of up to 15 digits read back as distinct normal doubles, each of
    // which prints as its decimal again.
    if (n < -300 || n > 300) return {};
    return {buf, WriteDigits(negative, digits, k, static_cast<int>(n), buf)};
  }
  if (n - k < -kMaxQ || n - k > kMaxQ) return {};
  const int q = static_cast<int>(n) - k;
  uint64_t w = 0;
  for (int i = 0; i < k; i++) w = w * 10 + static_cast<uint64_t>(digits[i] - '0');
  if (!IsShortestNearest(w, q)) return {};
  return {buf, WriteDigits(negative, digits, k, q + k, buf)};
}

}  // namespace audit
