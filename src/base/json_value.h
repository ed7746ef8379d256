// A JSON document held whole as a tree, for configuration files and other small documents.
//
// Numbers keep their literal text (the caller converts them to what it needs), strings are
// unescaped, and object members stay in document order with duplicates kept; Find returns
// the last member of a name, which is the one a later duplicate would set.
#ifndef AUDIT_VERIFY_BASE_JSON_VALUE_H_
#define AUDIT_VERIFY_BASE_JSON_VALUE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace av::base::json {

class Value;

// One member of an object: its unescaped name and its value.
struct Member;

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  // null.
  Value() = default;
  static Value Bool(bool b);
  // A number given by its JSON literal text, e.g. "1.5e3" (not checked here).
  static Value Number(std::string literal);
  static Value String(std::string s);
  static Value Array(std::vector<Value> elements = {});
  // An object without members. (A separate overload rather than a default argument: the
  // default would need Member complete at this point.)
  static Value Object();
  static Value Object(std::vector<Member> members);

  Value(const Value&);
  Value& operator=(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }

  // The truth value of a kBool; false for other kinds.
  bool boolean() const { return bool_; }

  // The literal of a kNumber, or the text of a kString; empty for other kinds.
  const std::string& text() const { return text_; }

  // The elements of a kArray; empty for other kinds.
  const std::vector<Value>& elements() const { return elements_; }
  std::vector<Value>& elements() { return elements_; }

  // The members of a kObject in document order; empty for other kinds.
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // The value of the last member named exactly `name` of a kObject, or null when there is
  // none (or this is not an object).
  const Value* Find(std::string_view name) const;

  // A short name of the kind for messages: "null", "a boolean", "a number", "a string",
  // "an array", "an object".
  std::string_view KindName() const;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> elements_;
  std::vector<Member> members_;
};

struct Member {
  std::string name;
  Value value;
};

// Parses `text`, one JSON value with optional white space around it, into a tree. Fails
// with the reader's syntax errors (including nesting beyond `max_depth`), with
// "unexpected end of JSON input" for an empty text, and with
// "invalid character 'x' after top-level value" for anything after the value.
Result<Value> Parse(std::string_view text, int max_depth = kMaxDepth);

// Appends `v` to `out` as JSON text without white space: members in the order they stand,
// strings written by AppendString, numbers as their literal text. Meant for documents the
// program builds itself; it recurses once per level of nesting.
void AppendJSON(std::string& out, const Value& v);

}  // namespace av::base::json

#endif  // AUDIT_VERIFY_BASE_JSON_VALUE_H_
