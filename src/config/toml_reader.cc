// The TOML reader of configuration files, on toml++.
#include "config/toml_reader.h"

#include <toml++/toml.h>

#include <sstream>
#include <string>

namespace av::config {
namespace {

// Each table or array level adds one and the root is depth 0, so a 65th nested level fails instead
// of recursing further.
constexpr int kMaxDepth = 64;

// Formats a toml++ date, time or date-time with the library's stream output, which gives its TOML
// text form.
template <class T>
std::string Written(const T& v) {
  std::ostringstream out;
  out << v;
  return std::move(out).str();
}

base::Result<Value> Convert(const toml::node& node, int depth) {
  if (depth > kMaxDepth) return base::Fail("toml: nesting deeper than 64 levels");
  if (const toml::table* t = node.as_table()) {
    std::vector<std::pair<std::string, Value>> members;
    // Members are kept in the table's own iteration order.
    for (auto&& [k, v] : *t) {
      auto c = Convert(v, depth + 1);
      // Passes the first failure from any depth upward unchanged.
      if (!c) return c;
      members.emplace_back(std::string(k.str()), std::move(*c));
    }
    return Value::Map(std::move(members));
  }
  if (const toml::array* a = node.as_array()) {
    std::vector<Value> items;
    for (const toml::node& v : *a) {
      auto c = Convert(v, depth + 1);
      if (!c) return c;
      items.push_back(std::move(*c));
    }
    return Value::List(std::move(items));
  }
  if (const auto* s = node.as_string()) return Value::Text(s->get());
  if (const auto* i = node.as_integer()) return Value::Int(i->get());
  if (const auto* f = node.as_floating_point()) return Value::Float(f->get());
  if (const auto* b = node.as_boolean()) return Value::Bool(b->get());
  // Dates and times have no Value kind of their own, so they become text.
  if (const auto* d = node.as_date()) return Value::Text(Written(d->get()));
  if (const auto* t = node.as_time()) return Value::Text(Written(t->get()));
  if (const auto* dt = node.as_date_time()) return Value::Text(Written(dt->get()));
  return base::Fail("toml: unsupported value");
}

// The line and column are taken from the start of the failing source range.
std::string Describe(const toml::parse_error& e) {
  return "toml: line " + std::to_string(e.source().begin.line) + ", column " +
         std::to_string(e.source().begin.column) + ": " + std::string(e.description());
}

}  // namespace

// toml++ reports parse errors either by exception or in the result, depending on TOML_EXCEPTIONS.
// Both paths format errors through Describe and start conversion at depth 0.
base::Result<Value> ParseTOML(std::string_view text) {
#if TOML_EXCEPTIONS
  try {
    toml::table root = toml::parse(text);
    return Convert(root, 0);
  } catch (const toml::parse_error& e) {
    return base::Fail(Describe(e));
  }
#else
  toml::parse_result result = toml::parse(text);
  if (!result) return base::Fail(Describe(result.error()));
  return Convert(result.table(), 0);
#endif
}

}  // namespace av::config
