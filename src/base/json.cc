/*
 * A pull reader that walks JSON text token by token, plus whole-text validation and string
 * quoting. state_ says what may come next (a value, a comma, a key, a colon or the end), and
 * stack_ holds one flag per open container, true for an object. Next returns one token per call.
 * Raw and Skip consume a whole value by reading tokens until the depth falls back. The first error
 * is kept and returned by every later read. A string token's text is a view into the input when no
 * unescaping is needed; otherwise it points into scratch_, which the next such string overwrites.
 */
#include "base/json.h"

#include <cstring>

#include "base/hex.h"
#include "base/json_grammar.h"
#include "base/string_room.h"
#include "base/text.h"

namespace av::base::json {
// Names a token as it appears in the text, for messages; the return after the switch covers values
// outside the enum.
std::string_view KindName(TokenKind kind) {
  switch (kind) {
    case TokenKind::kNull: return "null";
    case TokenKind::kTrue: return "true";
    case TokenKind::kFalse: return "false";
    case TokenKind::kNumber: return "number";
    case TokenKind::kString: return "string";
    case TokenKind::kBeginArray: return "'['";
    case TokenKind::kEndArray: return "']'";
    case TokenKind::kBeginObject: return "'{'";
    case TokenKind::kEndObject: return "'}'";
  }
  return "token";
}

// Names the value a token begins; the two closing kinds begin no value.
std::string_view ValueKindName(TokenKind kind) {
  switch (kind) {
    case TokenKind::kNull: return "null";
    case TokenKind::kTrue:
    case TokenKind::kFalse: return "a boolean";
    case TokenKind::kNumber: return "a number";
    case TokenKind::kString: return "a string";
    case TokenKind::kBeginArray: return "an array";
    case TokenKind::kBeginObject: return "an object";
    case TokenKind::kEndArray:
    case TokenKind::kEndObject: break;
  }
  return "the end of a container";
}

Reader::Reader(std::string_view input, int max_depth) : in_(input), max_depth_(max_depth) {}

// Records the error and sets kFailed. NextToken and Finish return the stored error from then on,
// and More returns false.
Error Reader::Fail(Error e) {
  state_ = State::kFailed;
  error_ = e;
  return e;
}

// "invalid character 'x' <context>" for the character at `at`.
Error Reader::Unexpected(size_t at, std::string_view context) {
  size_t len;
  const char32_t c = DecodeRune(in_.substr(at), &len);
  std::string text = "invalid character " + QuoteRune(c) + " " + std::string(context);
  return Fail(Error::WithDetail(std::move(text), SyntaxError{at}).AddKind(kSyntaxError));
}

// The offset of an unexpected end is the input length.
Error Reader::UnexpectedEnd() {
  return Fail(Error::WithDetail("unexpected EOF", SyntaxError{in_.size()}).AddKind(kSyntaxError));
}

void Reader::SkipSpace() {
  while (pos_ < in_.size() && IsBlank(in_[pos_])) pos_++;
}

// Consumes nothing but blanks: it only tells whether another element or key comes before the
// closing bracket or the end.
bool Reader::More() {
  if (state_ == State::kFailed) return false;
  SkipSpace();
  return pos_ < in_.size() && in_[pos_] != ']' && in_[pos_] != '}';
}

Result<Token> Reader::Next() { return NextToken(true); }

// Succeeds only after exactly one top-level value followed by nothing but blanks.
Status Reader::Finish() {
  if (state_ == State::kFailed) return base::Fail(*error_);
  if (state_ != State::kTopEnd) return base::Fail(UnexpectedEnd());
  SkipSpace();
  if (pos_ < in_.size()) return base::Fail(Unexpected(pos_, "after top-level value"));
  return Ok();
}

Status Reader::Skip() {
  if (auto r = Raw(); !r) return base::Fail(r.error());
  return Ok();
}

// Consumes one whole value without decoding strings and returns its exact text. NextToken may
// first consume a comma or colon, but the token's offset is the value's own first byte, so the
// slice starts there. Tokens are read until the depth is back where it was: after "[1," in
// "[1,[2]]", Raw reads '[', 2 and ']' and returns "[2]".
Result<std::string_view> Reader::Raw() {
  const int base_depth = depth();
  auto first = NextToken(false);
  if (!first) return base::Fail(first.error());
  const size_t start = first->offset;
  if (first->kind == TokenKind::kEndArray || first->kind == TokenKind::kEndObject) {
    // Called where the array or object being read ends (More() was false): no value here.
    return base::Fail(Unexpected(start, "looking for beginning of value"));
  }
  while (depth() > base_depth) {
    auto t = NextToken(false);
    if (!t) return base::Fail(t.error());
  }
  return in_.substr(start, pos_ - start);
}

// A finished value leads to kTopEnd at top level. Inside a container, stack_.back() is true for an
// object, where ',' or '}' may come next, and false for an array.
void Reader::AfterValue() {
  if (stack_.empty()) {
    state_ = State::kTopEnd;
  } else {
    state_ = stack_.back() ? State::kObjectValue : State::kArrayValue;
  }
}

// Each state says what may come next. A comma or colon is consumed here, and the call repeats in
// the new state to read what follows.
Result<Token> Reader::NextToken(bool decode) {
  if (state_ == State::kFailed) return base::Fail(*error_);
  SkipSpace();
  // Running out at top level, before or after the value, yields a bare kEOF error without setting
  // kFailed, so a caller can tell a clean end. Inside a container it is a lasting syntax error.
  if (pos_ >= in_.size()) {
    if (state_ == State::kTopValue || state_ == State::kTopEnd) {
      return base::Fail(Error::Of(kEOF));
    }
    return base::Fail(UnexpectedEnd());
  }
  char c = in_[pos_];
  switch (state_) {
    case State::kTopValue:
    case State::kArrayComma:
    case State::kObjectColon: return ReadValue(c, decode);
    case State::kTopEnd: return base::Fail(Unexpected(pos_, "after top-level value"));
    case State::kArrayStart:
      if (c == ']') return Close(TokenKind::kEndArray);
      return ReadValue(c, decode);
    case State::kArrayValue:
      if (c == ']') return Close(TokenKind::kEndArray);
      if (c != ',') return base::Fail(Unexpected(pos_, "after array element"));
      pos_++;
      state_ = State::kArrayComma;
      return NextToken(decode);
    case State::kObjectStart:
      if (c == '}') return Close(TokenKind::kEndObject);
      [[fallthrough]];
    case State::kObjectComma:
      if (c != '"') {
        return base::Fail(Unexpected(pos_, "looking for beginning of object key string"));
      }
      {
        // An object key is read as a string token, and the state then waits for the colon.
        auto t = ReadString(decode);
        if (t) state_ = State::kObjectKey;
        return t;
      }
    case State::kObjectKey:
      if (c != ':') return base::Fail(Unexpected(pos_, "after object key"));
      pos_++;
      state_ = State::kObjectColon;
      return NextToken(decode);
    case State::kObjectValue:
      if (c == '}') return Close(TokenKind::kEndObject);
      if (c != ',') return base::Fail(Unexpected(pos_, "after object key:value pair"));
      pos_++;
      state_ = State::kObjectComma;
      return NextToken(decode);
    case State::kFailed: break;
  }
  // Reached only with kFailed, which the first check has already returned for.
  return base::Fail(*error_);
}

Result<Token> Reader::ReadValue(char c, bool decode) {
  switch (c) {
    case '{': return Open(TokenKind::kBeginObject, State::kObjectStart);
    case '[': return Open(TokenKind::kBeginArray, State::kArrayStart);
    case '"': {
      auto t = ReadString(decode);
      if (t) AfterValue();
      return t;
    }
    case 't': return ReadLiteral("true", TokenKind::kTrue);
    case 'f': return ReadLiteral("false", TokenKind::kFalse);
    case 'n': return ReadLiteral("null", TokenKind::kNull);
    default:
      if (c == '-' || IsDigit(c)) return ReadNumber();
      return base::Fail(Unexpected(pos_, "looking for beginning of value"));
  }
}

Result<Token> Reader::Open(TokenKind kind, State state) {
  // The check comes before the push, so up to max_depth_ containers may be open, and the next '['
  // or '{' fails at its own offset.
  if (depth() >= max_depth_) {
    return base::Fail(Fail(
        Error::WithDetail("nesting depth exceeds " + std::to_string(max_depth_), SyntaxError{pos_})
            .AddKind(kSyntaxError)));
  }
  Token t{kind, {}, pos_};
  pos_++;
  stack_.push_back(kind == TokenKind::kBeginObject);
  state_ = state;
  return t;
}

// Close is reached only from array or object states, so stack_ holds the container it pops.
Result<Token> Reader::Close(TokenKind kind) {
  Token t{kind, {}, pos_};
  pos_++;
  stack_.pop_back();
  AfterValue();
  return t;
}

// Matches the word byte by byte: "tru" at the end of the input is an unexpected end, and "nul1"
// fails at '1', naming the expected 'l'.
Result<Token> Reader::ReadLiteral(std::string_view word, TokenKind kind) {
  const size_t start = pos_;
  for (size_t i = 0; i < word.size(); i++) {
    if (pos_ >= in_.size()) return base::Fail(UnexpectedEnd());
    if (in_[pos_] != word[i]) {
      std::string context = "in literal " + std::string(word) + " (expecting " +
                            QuoteRune(static_cast<char32_t>(word[i])) + ")";
      return base::Fail(Unexpected(pos_, context));
    }
    pos_++;
  }
  AfterValue();
  return Token{kind, {}, start};
}

Result<Token> Reader::ReadNumber() {
  const size_t start = pos_;
  const char* const begin = in_.data();
  // ScanNumber checks the grammar. On a fault, pos_ is set to scan.end so the message points at
  // the offending byte. The token text is the raw number text, not a converted value.
  const NumberScan scan = ScanNumber(begin + pos_, begin + in_.size());
  pos_ = static_cast<size_t>(scan.end - begin);
  switch (scan.fault) {
    case NumberFault::kNone: break;
    case NumberFault::kEnd: return base::Fail(UnexpectedEnd());
    case NumberFault::kInteger: return base::Fail(Unexpected(pos_, "in numeric literal"));
    case NumberFault::kFraction:
      return base::Fail(Unexpected(pos_, "after decimal point in numeric literal"));
    case NumberFault::kExponent:
      return base::Fail(Unexpected(pos_, "in exponent of numeric literal"));
  }
  AfterValue();
  return Token{TokenKind::kNumber, in_.substr(start, pos_ - start), start};
}

// Reads the string starting at pos_ (a double quote). With `decode`, the token's text is the
// unescaped string; without, only the syntax is checked and the text is left empty.
Result<Token> Reader::ReadString(bool decode) {
  const size_t start = pos_;
  const size_t n = in_.size();
  size_t i = pos_ + 1;
  // Fast path: plain ASCII and valid UTF-8 up to the closing quote give a view of the input.
  while (i < n) {
    while (i < n && IsPlainStringByte(in_[i])) i++;
    // The scan stops at an ASCII byte IsPlainStringByte does not accept or at a byte of 0x80 or
    // more; a valid UTF-8 sequence is then stepped over whole.
    if (i == n || static_cast<unsigned char>(in_[i]) < 0x80) break;
    size_t len;
    // Invalid UTF-8 decodes as U+FFFD of length 1; a real U+FFFD in the input has length 3 and
    // passes.
    if (DecodeRune(in_.substr(i), &len) == 0xFFFD && len == 1) break;
    i += len;
  }
  if (i < n && in_[i] == '"') {
    pos_ = i + 1;
    return Token{TokenKind::kString,
                 decode ? in_.substr(start + 1, i - start - 1) : std::string_view(), start};
  }
  // Slow path: escapes, invalid UTF-8 or an error ahead. Unescape into the scratch buffer.
  std::string& out = scratch_;
  out.clear();
  // The slow path resumes at i, copying the part already scanned instead of scanning it again.
  if (decode) out.append(in_.substr(start + 1, i - start - 1));
  while (true) {
    if (i >= n) return base::Fail(UnexpectedEnd());
    const auto b = static_cast<unsigned char>(in_[i]);
    if (b == '"') break;
    // Raw control bytes must be escaped.
    if (b < 0x20) return base::Fail(Unexpected(i, "in string literal"));
    if (b == '\\') {
      if (i + 1 >= n) return base::Fail(UnexpectedEnd());
      const char e = in_[i + 1];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return base::Fail(Unexpected(i + 1, "in string escape code"));
      }
      if (e != 'u') {
        if (decode) out.push_back(plain);
        i += 2;
        continue;
      }
      // All four digits are checked here, so ReadEscapedChar sees only well-formed hex.
      for (size_t k = 0; k < 4; k++) {
        if (i + 2 + k >= n) return base::Fail(UnexpectedEnd());
        if (HexDigitValue(in_[i + 2 + k]) < 0) {
          return base::Fail(Unexpected(i + 2 + k, "in \\u hexadecimal character escape"));
        }
      }
      // A high half followed by an escaped low half is one character; any other surrogate
      // escape stands alone and reads as U+FFFD.
      const EscapedChar u = ReadEscapedChar(in_.data() + i, in_.data() + n);
      i += u.len;
      // A lone surrogate cannot be encoded in UTF-8, so it becomes U+FFFD.
      if (decode) AppendRune(out, u.c >= 0xD800 && u.c < 0xE000 ? char32_t{0xFFFD} : u.c);
      continue;
    }
    if (b < 0x80) {
      if (decode) out.push_back(static_cast<char>(b));
      i++;
      continue;
    }
    size_t len;
    const char32_t c = DecodeRune(in_.substr(i), &len);
    if (decode) {
      // Each invalid byte becomes one U+FFFD, so the decoded text is always valid UTF-8; valid
      // sequences are copied unchanged.
      if (c == 0xFFFD && len == 1) {
        AppendRune(out, 0xFFFD);
      } else {
        out.append(in_.substr(i, len));
      }
    }
    i += len;
  }
  // The caller moves the state on: ReadValue through AfterValue, or NextToken to kObjectKey.
  pos_ = i + 1;
  // The decoded text lives in scratch_, which the next string needing the slow path clears, so it
  // must be copied before reading further.
  return Token{TokenKind::kString, decode ? std::string_view(out) : std::string_view(), start};
}

Error NoValueError(size_t input_size) {
  return Error::WithDetail("unexpected end of JSON input", SyntaxError{input_size})
      .AddKind(kSyntaxError);
}

// Empty or blank-only text gives kEOF from the first read, reported as "unexpected end of JSON
// input" at the input length. Finish then refuses anything after the value.
Status Check(std::string_view text) {
  Reader reader(text);
  auto v = reader.Raw();
  if (!v) {
    if (v.error().Is(kEOF)) return Fail(NoValueError(text.size()));
    return base::Fail(v.error());
  }
  return reader.Finish();
}

bool Valid(std::string_view text) { return Check(text).has_value(); }

void AppendString(std::string& out, std::string_view s) {
  // SkipPlain gives the position of the first byte needing attention; if it reaches the end, the
  // string goes out unchanged.
  size_t i = static_cast<size_t>(SkipPlain(s.data(), s.data() + s.size(), s.data()) - s.data());
  if (i == s.size()) {
    // Plain throughout, as most texts are: written in one step, quotes and all.
    char* p = ExtendUninitialized(out, out.size() + s.size() + 2);
    p[0] = '"';
    if (!s.empty()) std::memcpy(p + 1, s.data(), s.size());  // an empty view may be null
    p[s.size() + 1] = '"';
    return;
  }
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes copied as they are
  while (true) {
    // Bytes SkipPlain passes over stay in the pending run. Each stop either extends the run past a
    // valid UTF-8 sequence or flushes the run and writes a replacement.
    i = static_cast<size_t>(SkipPlain(s.data() + i, s.data() + s.size(), s.data()) - s.data());
    if (i == s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      size_t len;
      if (DecodeRune(s.substr(i), &len) != 0xFFFD || len != 1) {
        i += len;
        continue;
      }
      // An invalid byte becomes U+FFFD, keeping the output valid UTF-8.
      out.append(s.substr(run, i - run));
      AppendRune(out, 0xFFFD);
      run = ++i;
      continue;
    }
    out.append(s.substr(run, i - run));
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0xF]);
    }
    run = ++i;
  }
  // Flushes the run left after the last stop.
  out.append(s.substr(run));
  out.push_back('"');
}

}  // namespace av::base::json
