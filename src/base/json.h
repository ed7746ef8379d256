// A streaming JSON reader (RFC 8259) that delivers one token at a time.
//
// The reader is the bottom layer of every JSON use in the program: the canonical form, the
// lenient record decoder (json_decode.h) and the document tree (json_value.h) are built on
// it. Its particulars are the ones those layers depend on:
//   - numbers are delivered as their literal text, never converted;
//   - strings are delivered unescaped; an invalid UTF-8 byte inside a string, and an escaped
//     surrogate half that does not form a pair, are each read as U+FFFD;
//   - duplicate member names are delivered as they stand (callers decide);
//   - a syntax error or an input that ends inside a value is an error, while the end of the
//     input after one complete value (or an input of white space only) is the distinct
//     condition kEOF, whose text is "EOF";
//   - nesting deeper than the reader's depth limit is an error, so no caller recurses
//     without bound on hostile input.
//
// The reader does not allocate per token: a string without escapes or invalid bytes is a
// view into the input, and other strings are unescaped into one scratch buffer that is
// reused from token to token.
#ifndef AUDIT_VERIFY_BASE_JSON_H_
#define AUDIT_VERIFY_BASE_JSON_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace av::base::json {

// The end of the input after a complete value; its text is "EOF". Test with err.Is(kEOF).
inline const ErrorKind kEOF{"EOF"};

// Every syntax error of the reader (including an input that ends inside a value and nesting
// beyond the depth limit) is of this kind, and carries a SyntaxError detail.
inline const ErrorKind kSyntaxError{"JSON syntax error"};

// Detail of a syntax error: the byte offset in the input where the fault was found.
struct SyntaxError {
  size_t offset = 0;
};

// The default limit on the nesting of arrays and objects.
inline constexpr int kMaxDepth = 10000;

enum class TokenKind : uint8_t {
  kNull,
  kTrue,
  kFalse,
  kNumber,       // Token::text is the literal, e.g. "-1.5e3"
  kString,       // Token::text is the unescaped text (a member name or a string value)
  kBeginArray,   // [
  kEndArray,     // ]
  kBeginObject,  // {
  kEndObject,    // }
};

// A short name of a token kind for messages: "null", "true", "false", "number", "string",
// "'['", "']'", "'{'", "'}'".
std::string_view KindName(TokenKind kind);

// The kind of value a token begins, named for messages: "null", "a boolean", "a number",
// "a string", "an array", "an object"; "the end of a container" for a closing delimiter.
std::string_view ValueKindName(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::kNull;
  // The literal of a number or the unescaped text of a string; empty for other kinds. Valid
  // until the next call on the reader that produced it (it may point into the reader's
  // scratch buffer) and never beyond the life of the input.
  std::string_view text;
  // Byte offset of the token's first character in the input.
  size_t offset = 0;
};

class Reader {
 public:
  // A reader over `input`, which must outlive the reader. Opening an array or object that
  // would nest deeper than `max_depth` levels is a syntax error.
  explicit Reader(std::string_view input, int max_depth = kMaxDepth);

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next token. The separators ',' and ':' are consumed here and never delivered.
  // Fails with kEOF when the input holds nothing but white space after one complete
  // top-level value (or holds nothing but white space at all), and with a kSyntaxError error
  // ("invalid character 'x' after array element", "unexpected EOF", ...) otherwise. After a
  // failure every further call returns the same error.
  Result<Token> Next();

  // True when the array or object being read has another element or member before its
  // closing delimiter: the next byte that is not white space exists and is neither ']' nor
  // '}'. Reads nothing but white space.
  bool More();

  // Reads the next complete value, checking its syntax, and returns its raw text exactly as
  // it stands in the input (no surrounding white space). Strings are not unescaped on the
  // way. Fails as Next() does.
  Result<std::string_view> Raw();

  // Reads and discards the next complete value, checking its syntax. Fails as Next() does.
  Status Skip();

  // Checks that nothing but white space follows the complete top-level value just read.
  // Fails with "invalid character 'x' after top-level value", or with "unexpected EOF" when
  // the top-level value is not complete yet.
  Status Finish();

  // The number of arrays and objects open at the current position.
  int depth() const { return static_cast<int>(stack_.size()); }

  // The byte offset of the reading position in the input.
  size_t offset() const { return pos_; }

 private:
  enum class State : uint8_t {
    kTopValue,     // before the top-level value
    kTopEnd,       // after the top-level value: only white space may follow
    kArrayStart,   // after '[': a value or ']'
    kArrayValue,   // after an element: ',' or ']'
    kArrayComma,   // after ',' in an array: a value
    kObjectStart,  // after '{': a member name or '}'
    kObjectKey,    // after a member name: ':'
    kObjectColon,  // after ':': a value
    kObjectValue,  // after a member's value: ',' or '}'
    kObjectComma,  // after ',' in an object: a member name
    kFailed,       // a previous call failed; error_ holds its error
  };

  Result<Token> ReadValue(char c, bool decode);
  Result<Token> ReadString(bool decode);
  Result<Token> ReadNumber();
  Result<Token> ReadLiteral(std::string_view word, TokenKind kind);
  Result<Token> Open(TokenKind kind, State state);
  Result<Token> Close(TokenKind kind);
  void AfterValue();
  Result<Token> NextToken(bool decode);
  Error Fail(Error e);
  Error Unexpected(size_t at, std::string_view context);
  Error UnexpectedEnd();
  void SkipSpace();

  std::string_view in_;
  size_t pos_ = 0;
  int max_depth_;
  State state_ = State::kTopValue;
  std::vector<bool> stack_;  // true for an object, false for an array
  std::string scratch_;
  std::optional<Error> error_;  // the error of a failed call, returned again by later calls
};

// The error of an input that holds no value at all, only white space (or nothing): "unexpected
// end of JSON input", of kind kSyntaxError, at the end of the input (`input_size`).
Error NoValueError(size_t input_size);

// True when `text` is exactly one JSON value, optionally surrounded by white space.
bool Valid(std::string_view text);

// Checks that `text` is exactly one JSON value, optionally surrounded by white space.
// Fails with the reader's syntax error, "unexpected end of JSON input" for an input of white
// space only, or
// "invalid character 'x' after top-level value" for anything after the value.
Status Check(std::string_view text);

// Appends `s` to `out` as a JSON string: double quotes around it, '"' and '\' escaped by a
// backslash, \b \f \n \r \t for those controls, \u00xx (lower-case hex) for the other
// controls below U+0020, every other character raw. Each byte of an invalid UTF-8 sequence
// is written as U+FFFD.
void AppendString(std::string& out, std::string_view s);

}  // namespace av::base::json

#endif  // AUDIT_VERIFY_BASE_JSON_H_
