#include "base/json_value.h"

namespace av::base::json {

Value::Value(const Value&) = default;
Value& Value::operator=(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(Value&&) noexcept = default;
// Children are taken apart level by level through a local list, so that destroying a deeply
// nested tree does not recurse once per level.
Value::~Value() {
  if (elements_.empty() && members_.empty()) return;
  std::vector<Value> pending;
  auto take_children = [&pending](Value& v) {
    for (Value& e : v.elements_) pending.push_back(std::move(e));
    for (Member& m : v.members_) pending.push_back(std::move(m.value));
    v.elements_.clear();
    v.members_.clear();
  };
  take_children(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    take_children(v);
  }
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

Value Value::Number(std::string literal) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::move(literal);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}

Value Value::Array(std::vector<Value> elements) {
  Value v;
  v.kind_ = Kind::kArray;
  v.elements_ = std::move(elements);
  return v;
}

Value Value::Object() { return Object(std::vector<Member>{}); }

Value Value::Object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::kObject;
  v.members_ = std::move(members);
  return v;
}

const Value* Value::Find(std::string_view name) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

std::string_view Value::KindName() const {
  switch (kind_) {
    case Kind::kNull: return ValueKindName(TokenKind::kNull);
    case Kind::kBool: return ValueKindName(TokenKind::kTrue);
    case Kind::kNumber: return ValueKindName(TokenKind::kNumber);
    case Kind::kString: return ValueKindName(TokenKind::kString);
    case Kind::kArray: return ValueKindName(TokenKind::kBeginArray);
    case Kind::kObject: return ValueKindName(TokenKind::kBeginObject);
  }
  return "a value";
}

Result<Value> Parse(std::string_view text, int max_depth) {
  Reader reader(text, max_depth);
  // The arrays and objects being filled, innermost last, each with the name of the member
  // whose value comes next when it is an object. Built without recursion, so that nesting
  // costs heap and never stack.
  struct Open {
    Value value;
    std::string key;
  };
  std::vector<Open> open;
  while (true) {
    // The reader stands before a value.
    auto t = reader.Next();
    if (!t) {
      if (t.error().Is(kEOF)) return Fail(NoValueError(text.size()));
      return base::Fail(t.error());
    }
    Value v;
    bool opened = false;
    switch (t->kind) {
      case TokenKind::kBeginArray:
        open.push_back({Value::Array(), {}});
        opened = true;
        break;
      case TokenKind::kBeginObject:
        open.push_back({Value::Object(), {}});
        opened = true;
        break;
      case TokenKind::kNull: break;
      case TokenKind::kTrue: v = Value::Bool(true); break;
      case TokenKind::kFalse: v = Value::Bool(false); break;
      case TokenKind::kNumber: v = Value::Number(std::string(t->text)); break;
      case TokenKind::kString: v = Value::String(std::string(t->text)); break;
      case TokenKind::kEndArray:
      case TokenKind::kEndObject:
        // The reader delivers a closer only after More() said there is nothing more.
        return Fail("unexpected " + std::string(KindName(t->kind)));
    }
    // Place finished values into their containers and close the containers that end here,
    // until the reader stands before the next value or the document is complete.
    while (true) {
      if (!opened) {
        if (open.empty()) {
          if (auto s = reader.Finish(); !s) return base::Fail(s.error());
          return v;
        }
        Open& parent = open.back();
        if (parent.value.kind() == Value::Kind::kArray) {
          parent.value.elements().push_back(std::move(v));
        } else {
          parent.value.members().push_back({std::move(parent.key), std::move(v)});
        }
      }
      opened = false;
      Open& top = open.back();
      if (reader.More()) {
        if (top.value.kind() == Value::Kind::kObject) {
          auto name = reader.Next();
          if (!name) return base::Fail(name.error());
          top.key.assign(name->text);
        }
        break;
      }
      if (auto close = reader.Next(); !close) return base::Fail(close.error());
      v = std::move(top.value);
      open.pop_back();
    }
  }
}

void AppendJSON(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: out += "null"; return;
    case Value::Kind::kBool: out += v.boolean() ? "true" : "false"; return;
    case Value::Kind::kNumber: out += v.text(); return;
    case Value::Kind::kString: AppendString(out, v.text()); return;
    case Value::Kind::kArray: {
      out += '[';
      for (size_t i = 0; i < v.elements().size(); i++) {
        if (i > 0) out += ',';
        AppendJSON(out, v.elements()[i]);
      }
      out += ']';
      return;
    }
    case Value::Kind::kObject: {
      out += '{';
      for (size_t i = 0; i < v.members().size(); i++) {
        if (i > 0) out += ',';
        AppendString(out, v.members()[i].name);
        out += ':';
        AppendJSON(out, v.members()[i].value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace av::base::json
