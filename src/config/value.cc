/*
 * Each factory default-constructs a null Value and sets its kind and the one matching field. The
 * scalar factories also keep the written form in `text` and make a canonical one when none is
 * given. Member looks up map members by case-insensitive name.
 */
#include "config/value.h"

#include "base/text.h"

namespace av::config {

Value::Value() = default;

Value Value::Text(std::string s) {
  Value v;
  v.kind = Kind::kText;
  v.text = std::move(s);
  return v;
}

Value Value::Int(int64_t i, std::string raw) {
  Value v;
  v.kind = Kind::kInt;
  v.int_value = i;
  // Int(5) stores "5", while Int(5, "+5") keeps "+5" exactly.
  v.text = raw.empty() ? std::to_string(i) : std::move(raw);
  return v;
}

Value Value::Float(double f, std::string raw) {
  Value v;
  v.kind = Kind::kFloat;
  v.float_value = f;
  v.text = raw.empty() ? base::FormatG(f) : std::move(raw);
  return v;
}

Value Value::Bool(bool b, std::string raw) {
  Value v;
  v.kind = Kind::kBool;
  v.bool_value = b;
  v.text = raw.empty() ? std::string(b ? "true" : "false") : std::move(raw);
  return v;
}

Value Value::List(std::vector<Value> items) {
  Value v;
  v.kind = Kind::kList;
  v.items = std::move(items);
  return v;
}

Value Value::Map(std::vector<std::pair<std::string, Value>> members) {
  Value v;
  v.kind = Kind::kMap;
  v.members = std::move(members);
  return v;
}

namespace {

template <class Texts>
Value TextsToList(const Texts& texts) {
  std::vector<Value> items;
  items.reserve(texts.size());
  for (std::string_view t : texts) items.push_back(Value::Text(std::string(t)));
  return Value::List(std::move(items));
}

}  // namespace

Value Value::TextList(std::initializer_list<std::string_view> texts) { return TextsToList(texts); }

Value Value::TextList(const std::vector<std::string>& texts) { return TextsToList(texts); }

const Value* Value::Member(std::string_view name) const {
  if (kind != Kind::kMap) return nullptr;
  const Value* found = nullptr;
  // The scan never stops early, so the last matching member wins. The search is linear in the
  // number of members.
  for (const auto& [k, v] : members) {
    if (base::EqualFold(k, name)) found = &v;
  }
  return found;
}

std::string_view Value::KindName() const {
  switch (kind) {
    case Kind::kNull: return "nothing";
    case Kind::kText: return "a text";
    case Kind::kInt:
    case Kind::kFloat: return "a number";
    case Kind::kBool: return "a truth value";
    case Kind::kList: return "a list";
    case Kind::kMap: return "a map";
  }
  // This line is reached only when `kind` holds a value that no case above lists.
  return "a value";
}

}  // namespace av::config
