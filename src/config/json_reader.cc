// The JSON reader of configuration files, on the project's JSON document tree.
#include "config/json_reader.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "base/json_value.h"

namespace av::config {
namespace {

Value Number(const std::string& literal) {
  if (literal.find_first_of(".eE") == std::string::npos) {
    int64_t i = 0;
    auto [p, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), i);
    if (ec == std::errc() && p == literal.data() + literal.size()) return Value::Int(i, literal);
  }
  // Fractions, exponents and integers too large for 64 bits (strtod gives ±Inf past the
  // range of a double, which the decoder then refuses).
  return Value::Float(std::strtod(literal.c_str(), nullptr), literal);
}

Value Convert(const base::json::Value& v) {
  using Kind = base::json::Value::Kind;
  switch (v.kind()) {
    case Kind::kNull: return Value::Null();
    case Kind::kBool: return Value::Bool(v.boolean());
    case Kind::kNumber: return Number(v.text());
    case Kind::kString: return Value::Text(v.text());
    case Kind::kArray: {
      std::vector<Value> items;
      items.reserve(v.elements().size());
      for (const auto& e : v.elements()) items.push_back(Convert(e));
      return Value::List(std::move(items));
    }
    case Kind::kObject: {
      std::vector<std::pair<std::string, Value>> members;
      members.reserve(v.members().size());
      for (const auto& m : v.members()) members.emplace_back(m.name, Convert(m.value));
      return Value::Map(std::move(members));
    }
  }
  return Value::Null();
}

}  // namespace

base::Result<Value> ParseJSON(std::string_view text) {
  base::Result<base::json::Value> doc = base::json::Parse(text);
  if (!doc) return base::Fail(doc.error().Wrap("json"));
  Value tree = Convert(*doc);
  if (tree.kind != Value::Kind::kMap) return base::Fail("json: the document is not an object");
  return tree;
}

}  // namespace av::config
