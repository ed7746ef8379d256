#include "base/json_decode.h"

#include <charconv>

#include "base/text.h"

namespace av::base::json {
namespace {

std::unexpected<Error> TypeError(std::string_view expected, TokenKind found) {
  return Fail("expected " + std::string(expected) + ", found " + std::string(ValueKindName(found)));
}

// ASCII lower case, with the two non-ASCII characters whose case folding reaches an ASCII
// letter mapped to it: U+017F (long s) to 's' and U+212A (Kelvin sign) to 'k'. Returns the
// folded character and its length in `s`.
char32_t FoldAt(std::string_view s, size_t* len) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) {
    *len = 1;
    return static_cast<unsigned char>(AsciiLowerChar(static_cast<char>(b)));
  }
  const char32_t c = DecodeRune(s, len);
  if (c == 0x17F) return 's';
  if (c == 0x212A) return 'k';
  return c;
}

}  // namespace

bool FoldEqual(std::string_view member, std::string_view field) {
  size_t i = 0;
  size_t j = 0;
  while (i < member.size() && j < field.size()) {
    size_t li;
    size_t lj;
    const char32_t a = FoldAt(member.substr(i), &li);
    const char32_t b = FoldAt(field.substr(j), &lj);
    if (a != b) return false;
    // Invalid bytes fold to U+FFFD on both sides; compare them as bytes instead.
    if (a == 0xFFFD && member.substr(i, li) != field.substr(j, lj)) return false;
    i += li;
    j += lj;
  }
  return i == member.size() && j == field.size();
}

Status DecodeText(Reader& reader, std::string& out) {
  auto t = reader.Next();
  if (!t) return base::Fail(t.error());
  if (t->kind == TokenKind::kNull) return Ok();
  if (t->kind != TokenKind::kString) return TypeError("a string", t->kind);
  out.assign(t->text);
  return Ok();
}

Status DecodeInt(Reader& reader, int64_t& out) {
  auto t = reader.Next();
  if (!t) return base::Fail(t.error());
  if (t->kind == TokenKind::kNull) return Ok();
  if (t->kind != TokenKind::kNumber) return TypeError("an integer", t->kind);
  const std::string_view lit = t->text;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
  if (ec != std::errc() || end != lit.data() + lit.size()) {
    // A fraction, an exponent or a value outside 64 bits. Long literals are cut for the
    // message.
    std::string shown(lit.substr(0, 32));
    if (lit.size() > 32) shown += "...";
    return Fail("number " + shown + " is not a 64-bit integer");
  }
  out = v;
  return Ok();
}

Status DecodeRaw(Reader& reader, std::string& out) {
  auto raw = reader.Raw();
  if (!raw) return base::Fail(raw.error());
  out.assign(*raw);
  return Ok();
}

namespace internal {

Result<bool> BeginObject(Reader& reader) {
  auto t = reader.Next();
  if (!t) return base::Fail(t.error());
  if (t->kind == TokenKind::kNull) return false;
  if (t->kind != TokenKind::kBeginObject) return TypeError("an object", t->kind);
  return true;
}

Result<bool> BeginArray(Reader& reader) {
  auto t = reader.Next();
  if (!t) return base::Fail(t.error());
  if (t->kind == TokenKind::kNull) return false;
  if (t->kind != TokenKind::kBeginArray) return TypeError("an array", t->kind);
  return true;
}

Result<std::string_view> MemberName(Reader& reader) {
  auto t = reader.Next();
  if (!t) return base::Fail(t.error());
  // Inside an object the reader delivers only member names or the closing brace, and the
  // caller asked More() first; anything else is a misuse of the reader.
  if (t->kind != TokenKind::kString) return TypeError("a member name", t->kind);
  return t->text;
}

Status End(Reader& reader) {
  auto t = reader.Next();
  if (!t) return base::Fail(t.error());
  if (t->kind != TokenKind::kEndArray && t->kind != TokenKind::kEndObject) {
    return TypeError("the end of the container", t->kind);
  }
  return Ok();
}

Status ExpectEnd(Reader& reader) { return reader.Finish(); }

std::unexpected<Error> AtStart(const Error& e, size_t input_size) {
  if (e.Is(kEOF)) return Fail(NoValueError(input_size));
  return base::Fail(e);
}

Error InMember(std::string_view name, const Error& e) { return e.Wrap("member " + Quote(name)); }

Error InElement(size_t index, const Error& e) { return e.Wrap("element " + std::to_string(index)); }

}  // namespace internal
}  // namespace av::base::json
