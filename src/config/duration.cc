/*
 * Parses duration texts such as "1h30m" or "-1.5s" into signed nanoseconds. ParseDuration reads an
 * optional sign and then repeated number-and-unit segments. For each segment, LeadingInt and
 * LeadingFraction consume the whole and fractional digits, and UnitNanos gives the scale. All sums
 * stay unsigned and bounded by 2^63, so a negative result can reach the int64 minimum.
 */
#include "config/duration.h"

#include <string>
#include <utility>

#include "base/text.h"

namespace av::config {
namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |INT64_MIN|

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads leading digits into *x; false when the value passes kMaxMagnitude.
bool LeadingInt(std::string_view* s, uint64_t* x) {
  size_t i = 0;
  uint64_t v = 0;
  for (; i < s->size() && IsDigit((*s)[i]); ++i) {
    // This is checked before multiplying so that v * 10 cannot wrap; on failure the text is left
    // unconsumed.
    if (v > (kMaxMagnitude - 1) / 10) return false;
    v = v * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (v > kMaxMagnitude) return false;
  }
  *x = v;
  s->remove_prefix(i);
  return true;
}

// Reads leading digits as a fraction: *x the digits kept, *scale the power of ten they
// are divided by. Digits past the precision of uint64 are dropped.
void LeadingFraction(std::string_view* s, uint64_t* x, double* scale) {
  size_t i = 0;
  uint64_t v = 0;
  double sc = 1;
  bool overflow = false;
  for (; i < s->size() && IsDigit((*s)[i]); ++i) {
    // Digits past the kept precision are still consumed, so parsing continues to the unit instead
    // of stopping mid-number.
    if (overflow) continue;
    if (v > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = v * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    v = y;
    sc *= 10;
  }
  *x = v;
  *scale = sc;
  s->remove_prefix(i);
}

uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  // Both the micro sign and the Greek mu are accepted for microseconds.
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000 * 1000 * 1000;
  if (unit == "m") return uint64_t{60} * 1000 * 1000 * 1000;
  if (unit == "h") return uint64_t{3600} * 1000 * 1000 * 1000;
  return 0;
}

}  // namespace

base::Result<int64_t> ParseDuration(std::string_view s) {
  const base::Error invalid("invalid duration");
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0" needs no unit; "0s" takes the normal path.
  if (s == "0") return 0;
  if (s.empty()) return base::Fail(invalid);
  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return base::Fail(invalid);
    uint64_t v = 0, f = 0;
    double scale = 1;
    size_t before = s.size();
    if (!LeadingInt(&s, &v)) return base::Fail(invalid);
    bool pre = before != s.size();
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t n = s.size();
      LeadingFraction(&s, &f, &scale);
      post = n != s.size();
    }
    // A lone "." has digits on neither side and fails, while ".5s" and "5.s" pass.
    if (!pre && !post) return base::Fail(invalid);
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
    if (i == 0) return base::Fail("missing unit in duration");
    std::string_view unit = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t per = UnitNanos(unit);
    if (per == 0) return base::Fail("unknown unit " + base::Quote(unit) + " in duration");
    // Division before multiplying detects overflow of v * per without wrapping.
    if (v > kMaxMagnitude / per) return base::Fail(invalid);
    v *= per;
    if (f > 0) {
      // The fraction scales by the unit. For "1.5s": 1e9 plus 5 times (1e9 / 10) gives 1500000000.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(per) / scale));
      if (v > kMaxMagnitude) return base::Fail(invalid);
    }
    d += v;
    if (d > kMaxMagnitude) return base::Fail(invalid);
  }
  // Negation wraps in uint64 before the cast, so d = 2^63 becomes the int64 minimum; a positive
  // result must stay at most 2^63 - 1.
  if (neg) return static_cast<int64_t>(0 - d);
  if (d > kMaxMagnitude - 1) return base::Fail(invalid);
  return static_cast<int64_t>(d);
}

}  // namespace av::config
