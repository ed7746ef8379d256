#include "base/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace av::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, or -1 for bytes outside the alphabet.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

std::unexpected<Error> Illegal(size_t at) {
  return Fail(fmt::format("illegal base64 data at input byte {}", at));
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  for (; n >= 3; n -= 3, p += 3) {
    const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (n > 0) {
    const uint32_t v = uint32_t{p[0]} << 16 | (n == 2 ? uint32_t{p[1]} << 8 : 0);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(n == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    // A group cut short by the end of the text is reported at the end, where padding or
    // more data was due.
    if (text.size() - at < 4) {
      for (size_t i = at; i < text.size(); ++i) {
        if (kDecode[static_cast<unsigned char>(text[i])] < 0) return Illegal(i);
      }
      return Illegal(text.size());
    }
    const bool last = at + 4 == text.size();
    int v[4];
    int data = 4;  // number of alphabet characters before any padding in this group
    for (int i = 0; i < 4; ++i) {
      const char c = text[at + i];
      if (c == '=' && last && i >= 2) {
        if (i == 2 && text[at + 3] != '=') return Illegal(at + 3);
        data = i;
        break;
      }
      v[i] = kDecode[static_cast<unsigned char>(c)];
      if (v[i] < 0) return Illegal(at + i);
    }
    const uint32_t bits = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 |
                          (data > 2 ? uint32_t(v[2]) << 6 : 0) | (data > 3 ? uint32_t(v[3]) : 0);
    out.push_back(static_cast<char>(bits >> 16));
    if (data > 2) out.push_back(static_cast<char>(bits >> 8));
    if (data > 3) out.push_back(static_cast<char>(bits));
    // Bits that the padding leaves unused must be zero, or two texts would decode alike.
    if ((data == 2 && (v[1] & 0x0F) != 0) || (data == 3 && (v[2] & 0x03) != 0)) {
      return Illegal(at + data - 1);
    }
  }
  return out;
}

}  // namespace av::base
