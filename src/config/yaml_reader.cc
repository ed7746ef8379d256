// The YAML reader of configuration files, on yaml-cpp.
#include "config/yaml_reader.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace av::config {
namespace {

// Bounds on what one file may expand to: aliases can make a small file describe a huge
// tree, and the tree is copied whole.
constexpr int kMaxDepth = 64;
// The count covers every Convert call on one Converter, so an alias that is reached again is
// counted again.
constexpr size_t kMaxNodes = 100000;

// An empty text is never "all of" a class. A lone "-" therefore leaves an empty body and is not
// read as a number.
bool AllOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool IsDec(char c) { return c >= '0' && c <= '9'; }
bool IsOct(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The float syntax of the core schema: [-+]? ( . digits | digits [ . digits? ] ) [eE [-+]? digits]?
bool IsCoreFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && IsDec(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDec(s[i])) ++i, ++frac_digits;
  }
  // A text needs at least one digit on either side of the point. ".5" and "5." pass, while "." and
  // "+" fail.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDec(s[i])) ++i, ++exp_digits;
    // An exponent marker needs digits after its optional sign, so "1e" and "1e+" are refused.
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Resolves an untagged plain scalar to null, a truth value, a number or a text.
Value ResolvePlain(const std::string& s) {
  // Only these exact spellings resolve to null or a truth value; "nUll" or "yes" stay texts.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value::Null();
  if (s == "true" || s == "True" || s == "TRUE") return Value::Bool(true, s);
  if (s == "false" || s == "False" || s == "FALSE") return Value::Bool(false, s);
  std::string_view v = s;
  bool neg = false;
  std::string_view body = v;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 0;
  std::string_view digits;
  // Decimal is tried first, so "012" is the integer 12. A "0x" or "0o" prefix needs at least one
  // valid digit after it.
  if (AllOf(body, IsDec)) {
    base = 10;
    digits = body;
  } else if (body.size() > 2 && body.starts_with("0x") && AllOf(body.substr(2), IsHex)) {
    base = 16;
    digits = body.substr(2);
  } else if (body.size() > 2 && body.starts_with("0o") && AllOf(body.substr(2), IsOct)) {
    base = 8;
    digits = body.substr(2);
  }
  if (base != 0) {
    uint64_t mag = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag, base);
    // The limit allows one more in magnitude for a negative number, so "-9223372036854775808"
    // fits. The subtraction `0 - mag` wraps in unsigned arithmetic before the cast.
    const uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (neg ? 1 : 0);
    if (ec == std::errc() && p == digits.data() + digits.size() && mag <= limit) {
      return Value::Int(neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag), s);
    }
    // Too large for an integer: keep it as a number all the same.
    if (base == 10) return Value::Float(std::strtod(s.c_str(), nullptr), s);
    return Value::Text(s);
  }
  if (IsCoreFloat(v)) {
    double d = 0;
    // std::from_chars does not accept a leading '+', so it is stripped here; '-' is left in place.
    std::string_view num = v[0] == '+' ? v.substr(1) : v;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), d);
    if (ec == std::errc::result_out_of_range) {
      d = std::strtod(s.c_str(), nullptr);  // ±Inf, or 0 for underflow, as YAML readers do
    }
    (void)p;
    return Value::Float(d, s);
  }
  const double inf = std::numeric_limits<double>::infinity();
  // The .inf and .nan spellings have no digits, so IsCoreFloat above never accepts them and they
  // reach these checks.
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") {
    return Value::Float(inf, s);
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return Value::Float(-inf, s);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return Value::Float(std::numeric_limits<double>::quiet_NaN(), s);
  }
  return Value::Text(s);
}

class Converter {
 public:
  // Depth is checked before the node is counted. A too-deep branch fails without using up the node
  // budget.
  base::Result<Value> Convert(const YAML::Node& node, int depth) {
    if (depth > kMaxDepth) return base::Fail("yaml: nesting deeper than 64 levels");
    if (++nodes_ > kMaxNodes) return base::Fail("yaml: document expands to too many nodes");
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null: return Value::Null();
      case YAML::NodeType::Scalar: {
        const std::string& tag = node.Tag();
        // A "!" tag or the explicit str tag keeps the scalar as a text. Any other tag, including
        // custom ones, goes through plain resolution.
        if (tag == "!" || tag == "tag:yaml.org,2002:str") return Value::Text(node.Scalar());
        return ResolvePlain(node.Scalar());
      }
      case YAML::NodeType::Sequence: {
        std::vector<Value> items;
        for (const YAML::Node& item : node) {
          auto v = Convert(item, depth + 1);
          if (!v) return v;
          items.push_back(std::move(*v));
        }
        return Value::List(std::move(items));
      }
      case YAML::NodeType::Map: {
        std::vector<std::pair<std::string, Value>> members;
        for (const auto& kv : node) {
          // Non-scalar keys are refused, and the line is reported 1-based. Duplicate keys are all
          // kept in order, and Member later picks the last.
          if (!kv.first.IsScalar()) {
            return base::Fail("yaml: line " + std::to_string(kv.first.Mark().line + 1) +
                              ": a map key must be a scalar");
          }
          auto v = Convert(kv.second, depth + 1);
          if (!v) return v;
          members.emplace_back(kv.first.Scalar(), std::move(*v));
        }
        return Value::Map(std::move(members));
      }
    }
    return Value::Null();
  }

 private:
  size_t nodes_ = 0;
};

}  // namespace

// Load errors report a 1-based line and column from their mark. Errors thrown during conversion
// carry only their message.
base::Result<Value> ParseYAML(std::string_view text) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return base::Fail("yaml: line " + std::to_string(e.mark.line + 1) + ", column " +
                      std::to_string(e.mark.column + 1) + ": " + e.msg);
  }
  Value tree;
  try {
    Converter conv;
    auto v = conv.Convert(root, 0);
    if (!v) return v;
    tree = std::move(*v);
  } catch (const YAML::Exception& e) {
    return base::Fail(std::string("yaml: ") + e.msg);
  }
  // An empty document yields an empty map. A top-level scalar or list is refused.
  if (tree.is_null()) return Value::Map({});
  if (tree.kind != Value::Kind::kMap) return base::Fail("yaml: the document is not a map");
  return tree;
}

}  // namespace av::config
