/*
 * Turns bytes into lower-case hex and back. Encoding looks up each byte's two digits in a
 * 512-entry table and writes them into room added to the end of the output. Decoding reads digit
 * pairs, then handles a lone last digit.
 */
#include "base/hex.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "base/string_room.h"
#include "base/text.h"

namespace av::base {

void AppendHex(std::string& out, std::string_view bytes) {
  // Both digits of every byte value, looked up and stored together.
  static constexpr std::array<char, 512> kPairs = [] {
    // Byte b's digits sit at 2b and 2b+1; for 0xA7 (167), entries 334 and 335 hold 'a' and '7'.
    std::array<char, 512> t{};
    for (int b = 0; b < 256; b++) {
      t[2 * b] = kHexDigits[b >> 4];
      t[2 * b + 1] = kHexDigits[b & 0xF];
    }
    return t;
  }();
  char* p = ExtendUninitialized(out, out.size() + 2 * bytes.size());
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size(); i++) std::memcpy(p + 2 * i, &kPairs[2 * in[i]], 2);
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  AppendHex(out, bytes);
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    const int hi = HexDigitValue(text[i]);
    const int lo = HexDigitValue(text[i + 1]);
    // bad is the first non-digit of the pair, high before low, or text.size() for none; for "4g"
    // it is 1, reporting U+0067.
    const size_t bad = hi < 0 ? i : (lo < 0 ? i + 1 : text.size());
    if (bad != text.size()) {
      const auto b = static_cast<unsigned char>(text[bad]);
      return Fail(fmt::format("encoding/hex: invalid byte: U+{:04X} {}", b, QuoteRune(b)));
    }
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  // The loop stops before a lone final byte, so "abz" reports 'z' as invalid while "abc" fails as
  // odd length.
  if (text.size() % 2 == 1) {
    const auto b = static_cast<unsigned char>(text.back());
    if (HexDigitValue(text.back()) < 0) {
      return Fail(fmt::format("encoding/hex: invalid byte: U+{:04X} {}", b, QuoteRune(b)));
    }
    return Fail("encoding/hex: odd length hex string");
  }
  return out;
}

}  // namespace av::base
