// The order of member names in the canonical form: by the UTF-16 code units of the names, for
// names held as UTF-8 text or as the bodies of canonical strings. Inline: the canonical check
// compares every pair of neighbouring member names it passes.
#ifndef AUDIT_VERIFY_BASE_UTF16_ORDER_H_
#define AUDIT_VERIFY_BASE_UTF16_ORDER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_grammar.h"
#include "base/text.h"

namespace av::base::json {

// True when the UTF-8 text `a` sorts strictly before `b` by their UTF-16 code units: the
// order of member names in the canonical form.
bool LessUTF16(std::string_view a, std::string_view b);

namespace internal {

// The position of a code point in UTF-16 code-unit order: characters beyond the Basic
// Multilingual Plane are written as surrogates (U+D800 to U+DFFF), so they sort after
// U+D7FF and before U+E000.
constexpr uint32_t Utf16Rank(char32_t c) {
  if (c < 0xD800) return c;
  if (c < 0x10000) return c + 0x100000;
  return c - 0x10000 + 0xD800;
}

// The next character of a text; advances `p`, which is before `end`. With kEscaped the
// text is a canonical string body and an escape stands for the character it writes;
// otherwise it is UTF-8 text and every byte stands for itself.
template <bool kEscaped>
char32_t NextChar(const char*& p, const char* end) {
  const auto b = static_cast<unsigned char>(*p);
  if (!kEscaped || b != '\\') {
    if (b < 0x80) {
      p++;
      return b;
    }
    size_t len;
    const char32_t c = DecodeRune(std::string_view(p, static_cast<size_t>(end - p)), &len);
    p += len;
    return c;
  }
  const char e = p[1];
  if (e == 'u') {
    // Canonical bodies escape only controls, as \u00xx.
    const EscapedChar u = ReadEscapedChar(p, end);
    p += u.len;
    return u.c;
  }
  p += 2;
  switch (e) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return static_cast<unsigned char>(e);  // '"' or '\\'
  }
}

// True when text `a` sorts strictly before `b` by UTF-16 code units. With kEscaped both are
// canonical string bodies (see NextChar), otherwise valid UTF-8 texts.
template <bool kEscaped>
bool UnitsLess(const char* a, size_t alen, const char* b, size_t blen) {
  // Plain ASCII stands for itself and orders like its bytes; decode from the first byte that
  // is not plain on both sides.
  const size_t n = std::min(alen, blen);
  size_t i = 0;
  while (i < n && a[i] == b[i] && IsPlainStringByte(a[i])) i++;
  if (i == n) return alen < blen;
  const auto ai = static_cast<unsigned char>(a[i]);
  const auto bi = static_cast<unsigned char>(b[i]);
  if (ai != bi && kPlainStringByte[ai] && kPlainStringByte[bi]) return ai < bi;
  const char* const aend = a + alen;
  const char* const bend = b + blen;
  a += i;
  b += i;
  while (a < aend && b < bend) {
    const char32_t ca = NextChar<kEscaped>(a, aend);
    const char32_t cb = NextChar<kEscaped>(b, bend);
    if (ca != cb) return Utf16Rank(ca) < Utf16Rank(cb);
  }
  return a == aend && b < bend;
}

}  // namespace internal
}  // namespace av::base::json

#endif  // AUDIT_VERIFY_BASE_UTF16_ORDER_H_
