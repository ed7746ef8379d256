#include "jcs/array_scan.h"

#include <cstdint>
#include <cstring>

#include "base/json_grammar.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace av::jcs::internal {
namespace {

// One bit per byte of a 64-byte block, byte i at bit i.
struct BlockBits {
  uint64_t quote;
  uint64_t backslash;
  uint64_t open;   // '[' or '{'
  uint64_t close;  // ']' or '}'
  uint64_t comma;
};

BlockBits Classify(const char* p) {
  BlockBits b{};
#if defined(__SSE2__)
  // '[' and '{' differ only in bit 0x20, as do ']' and '}'.
  const __m128i lower = _mm_set1_epi8(0x20);
  for (int i = 0; i < 4; i++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i folded = _mm_or_si128(v, lower);
    const auto bits = [&](__m128i eq) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(eq))) << (16 * i);
    };
    b.quote |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    b.backslash |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    b.open |= bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')));
    b.close |= bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
    b.comma |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
  }
#else
  for (int i = 0; i < 64; i++) {
    const uint64_t bit = uint64_t{1} << i;
    switch (p[i]) {
      case '"': b.quote |= bit; break;
      case '\\': b.backslash |= bit; break;
      case '[':
      case '{': b.open |= bit; break;
      case ']':
      case '}': b.close |= bit; break;
      case ',': b.comma |= bit; break;
      default: break;
    }
  }
#endif
  return b;
}

// Bit i set where an odd number of bits of `x` stand at or below i.
uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

}  // namespace

size_t FindTopLevelComma(std::string_view data, size_t from) {
  const char* const begin = data.data();
  const char* const end = begin + data.size();
  const char* p = begin;
  while (p < end && base::json::IsBlank(*p)) p++;
  if (p == end || *p != '[') return std::string_view::npos;

  // Blocks of 64 bytes from the opening bracket; the last is padded with blanks. Across
  // blocks go whether the first byte is escaped and whether it is inside a string.
  uint64_t escaped_in = 0;
  uint64_t in_string_in = 0;  // all ones inside a string
  size_t depth = 0;
  char last[64];
  for (; p < end; p += 64) {
    const char* block = p;
    if (end - p < 64) {
      std::memset(last, ' ', sizeof last);
      std::memcpy(last, p, static_cast<size_t>(end - p));
      block = last;
    }
    const BlockBits b = Classify(block);

    // A backslash escapes the byte after it unless it is escaped itself. Backslashes are
    // rare, so they are taken one at a time.
    uint64_t escaped = escaped_in;
    escaped_in = 0;
    for (uint64_t rest = b.backslash; rest != 0; rest &= rest - 1) {
      const int i = __builtin_ctzll(rest);
      if ((escaped >> i) & 1) continue;
      if (i == 63) {
        escaped_in = 1;
      } else {
        escaped |= uint64_t{2} << i;
      }
    }
    // Inside a string from an opening quote up to (not including) its closing quote.
    const uint64_t in_string = PrefixXor(b.quote & ~escaped) ^ in_string_in;
    in_string_in = static_cast<uint64_t>(static_cast<int64_t>(in_string) >> 63);
    // Escapes were taken as if every backslash stood in a string; up to the first one that
    // does not, that was right, and past it the text is no JSON.
    const uint64_t stray = b.backslash & ~in_string;
    const uint64_t stop = stray == 0 ? ~uint64_t{0} : (stray & -stray) - 1;

    const size_t base = static_cast<size_t>(p - begin);
    for (uint64_t s = (b.open | b.close | b.comma) & ~in_string & stop; s != 0; s &= s - 1) {
      const int i = __builtin_ctzll(s);
      const uint64_t bit = uint64_t{1} << i;
      if (b.open & bit) {
        depth++;
      } else if (b.close & bit) {
        if (--depth == 0) return std::string_view::npos;
      } else if (depth == 1 && base + static_cast<size_t>(i) >= from) {
        return base + static_cast<size_t>(i);
      }
    }
    if (stray != 0) return std::string_view::npos;
  }
  return std::string_view::npos;
}

}  // namespace av::jcs::internal
