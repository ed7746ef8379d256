// The byte-level pieces of the JSON grammar (RFC 8259) shared by the token reader, the
// canonicaliser and the canonical check: which string bytes stand for themselves, what a \u
// escape stands for, and the extent of a number literal. Inline, because all three run them on
// every byte.
#ifndef AUDIT_VERIFY_BASE_JSON_GRAMMAR_H_
#define AUDIT_VERIFY_BASE_JSON_GRAMMAR_H_

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/hex.h"

namespace av::base::json {

// Bytes that stand for themselves inside a JSON string: ASCII from the blank up, except the
// quote and the backslash. Every other byte needs a closer look (an escape, a control, a
// UTF-8 sequence or the closing quote).
inline constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x80; b++) t[b] = b != '"' && b != '\\';
  return t;
}();

// True for a plain string byte, see kPlainStringByte.
inline bool IsPlainStringByte(char c) { return kPlainStringByte[static_cast<unsigned char>(c)]; }

// True for JSON's white space: blank, line feed, tab, carriage return.
inline bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The first byte at or after `p` that is not plain (a quote, a backslash, a control or a
// byte of a multi-byte character), or `end`. Strings are long runs of plain bytes, looked at
// sixteen at a time where the machine can; `begin` (at or before `p`) is where the readable
// bytes start, so that the last sixteen before `end` may be looked at as one block too.
inline const char* SkipPlain(const char* p, const char* end, const char* begin) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // As signed bytes, controls and the bytes from 0x80 up are both below 0x20.
  const auto stops = [&](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
  };
  while (end - p >= 16) {
    const unsigned mask = stops(p);
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
  if (p < end && end - begin >= 16) {
    // The block that ends at `end`, with the bytes before `p` shifted out.
    const unsigned mask = stops(end - 16) >> (16 - (end - p));
    return mask != 0 ? p + __builtin_ctz(mask) : end;
  }
#else
  (void)begin;
#endif
  while (p < end && IsPlainStringByte(*p)) p++;
  return p;
}

// The code unit of the \uXXXX escape at `p` (backslash included, hex digits of either case),
// or -1 when the bytes before `end` hold no such escape.
inline int32_t EscapedUnit(const char* p, const char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  int32_t v = 0;
  for (int i = 2; i < 6; i++) {
    const int d = HexDigitValue(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The character that \u escapes at `p` stand for, and the bytes they take.
struct EscapedChar {
  char32_t c;  // with `len` 6, a lone surrogate half (U+D800 to U+DFFF) stands as it is
  size_t len;  // 12 for a surrogate pair, 6 for any other escape, 0 for no escape at all
};

// Reads the \uXXXX escape at `p`: a high surrogate half followed by an escaped low half is
// one character; any other escape, a lone half included, is the code unit it writes, and the
// escape after it is not read. The caller decides what a lone half stands for. Length 0 when
// the bytes before `end` hold no whole escape.
inline EscapedChar ReadEscapedChar(const char* p, const char* end) {
  const int32_t unit = EscapedUnit(p, end);
  if (unit < 0) return {0, 0};
  if (unit >= 0xD800 && unit < 0xDC00) {
    const int32_t low = EscapedUnit(p + 6, end);
    if (low >= 0xDC00 && low < 0xE000) {
      return {0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                  (static_cast<char32_t>(low) - 0xDC00),
              12};
    }
  }
  return {static_cast<char32_t>(unit), 6};
}

// True for an ASCII decimal digit.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first byte at or after `p` that is not a decimal digit, or `end`. The digits of
// floats come in runs of 15 to 17, looked at sixteen at a time where the machine can.
inline const char* SkipDigits(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8('0' - 1);
  const __m128i above = _mm_set1_epi8('9' + 1);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Bytes from 0x80 up are negative as signed bytes, below '0'.
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
    const auto other = static_cast<unsigned>(~_mm_movemask_epi8(digit)) & 0xFFFF;
    if (other != 0) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  while (p < end && IsDigit(*p)) p++;
  return p;
}

// Where a number literal breaks the grammar, if it does.
enum class NumberFault : uint8_t {
  kNone,      // a complete literal
  kEnd,       // the input ends where a digit must follow
  kInteger,   // no digit where the integer part must start (after an optional '-')
  kFraction,  // no digit after the decimal point
  kExponent,  // no digit in the exponent
};

// The extent of a number literal.
struct NumberScan {
  const char* end;    // after the literal; with a fault, the byte at fault (or the input end)
  const char* point;  // the decimal point, or null when there is none
  NumberFault fault;
  bool exponent;  // the literal has an exponent

  // Without a fault: the literal has neither fraction nor exponent.
  bool Whole() const { return point == nullptr && !exponent; }
};

// Reads the longest number literal that starts at `p`, which is before `end`: '-'?, then
// '0' or a non-zero digit and more digits, then optionally '.' and digits, then optionally
// 'e' or 'E', a sign and digits. Reads nothing past `end`.
inline NumberScan ScanNumber(const char* p, const char* end) {
  NumberFault fault = NumberFault::kNone;
  const char* point = nullptr;
  bool exponent = false;
  if (*p == '-') p++;
  if (p == end || !IsDigit(*p)) {
    fault = NumberFault::kInteger;
  } else {
    if (*p == '0') {
      p++;
    } else {
      p = SkipDigits(p, end);
    }
    if (p < end && *p == '.') {
      point = p;
      p++;
      if (p == end || !IsDigit(*p)) fault = NumberFault::kFraction;
      p = SkipDigits(p, end);
    }
    if (fault == NumberFault::kNone && p < end && (*p == 'e' || *p == 'E')) {
      exponent = true;
      p++;
      if (p < end && (*p == '+' || *p == '-')) p++;
      if (p == end || !IsDigit(*p)) fault = NumberFault::kExponent;
      while (p < end && IsDigit(*p)) p++;
    }
  }
  if (fault != NumberFault::kNone && p == end) fault = NumberFault::kEnd;
  return NumberScan{p, point, fault, exponent};
}

}  // namespace av::base::json

#endif  // AUDIT_VERIFY_BASE_JSON_GRAMMAR_H_
