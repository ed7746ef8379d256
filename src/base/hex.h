// Hexadecimal text of byte strings.
#ifndef AUDIT_VERIFY_BASE_HEX_H_
#define AUDIT_VERIFY_BASE_HEX_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace av::base {

// The sixteen lower-case hexadecimal digits, indexed by their value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// The value of one hexadecimal digit (either case), or -1 when `c` is not one. Inline: the
// canonical check and the address parsers call it inside their byte loops.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lower-case hexadecimal text of `bytes`, two digits per byte.
std::string HexEncode(std::string_view bytes);

// Appends the lower-case hexadecimal text of `bytes` to `out` without allocating beyond it.
void AppendHex(std::string& out, std::string_view bytes);

// The bytes of a hexadecimal text (either case). Fails with
// "encoding/hex: invalid byte: U+0067 'g'" at the first byte that is not a hex digit, or with
// "encoding/hex: odd length hex string".
Result<std::string> HexDecode(std::string_view text);

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_HEX_H_
