// Untyped configuration values, as configuration sources deliver them.
//
// A configuration file parses into a tree of these (maps of lists of scalars); an
// environment variable is one text; a default is whatever the key table registers. The
// decoder (config/decode.h) converts a value into its field's type.
#ifndef AUDIT_VERIFY_CONFIG_VALUE_H_
#define AUDIT_VERIFY_CONFIG_VALUE_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace av::config {

struct Value {
  enum class Kind { kNull, kText, kInt, kFloat, kBool, kList, kMap };

  // Null. Declared here and defined out of line, so that asking whether a Value is default
  // constructible (as std::pair<std::string, Value> does) needs no instantiation of the
  // member vectors while the pair is still incomplete.
  Value();

  Kind kind = Kind::kNull;
  // kText: the text. kInt, kFloat, kBool: the scalar as it was written in its source, so a
  // text field given `202609` in YAML receives exactly those characters.
  std::string text;
  int64_t int_value = 0;
  double float_value = 0;
  bool bool_value = false;
  std::vector<Value> items;                            // kList
  std::vector<std::pair<std::string, Value>> members;  // kMap, in source order

  static Value Null() { return Value(); }
  static Value Text(std::string s);
  // `raw` is the written form; when empty a canonical one is made from the number.
  static Value Int(int64_t v, std::string raw = "");
  static Value Float(double v, std::string raw = "");
  static Value Bool(bool v, std::string raw = "");
  static Value List(std::vector<Value> items);
  static Value Map(std::vector<std::pair<std::string, Value>> members);

  // A list of texts, e.g. a default list or a list of duration texts.
  static Value TextList(std::initializer_list<std::string_view> texts);
  static Value TextList(const std::vector<std::string>& texts);

  bool is_null() const { return kind == Kind::kNull; }
  bool is_scalar() const {
    return kind == Kind::kText || kind == Kind::kInt || kind == Kind::kFloat || kind == Kind::kBool;
  }

  // The member of a map whose name equals `name` without regard to ASCII letter case, or
  // null when this is not a map or has no such member. The last of several matches wins,
  // as a later line of a file overrides an earlier one.
  const Value* Member(std::string_view name) const;

  // A word for the kind, for messages: "a text", "a number", "a list", ...
  std::string_view KindName() const;
};

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_VALUE_H_
