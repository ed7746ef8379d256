/*
 * Turns loaded configuration values into the typed configuration record. Unmarshal walks the key
 * table, asks the loader for each key's value, and passes it to a Converter together with a
 * reference to the key's field. The field's type picks which Into overload runs. The list and map
 * overloads call Into again for each element and wrap any error with the element's position or
 * name. Unmarshal then wraps the first failure with the key path. Converter's only state is
 * whether the key is sensitive, which decides whether the raw value may appear in error texts.
 */
#include "config/decode.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "base/text.h"
#include "config/duration.h"
#include "config/keys.h"

namespace av::config {
namespace {

// Converts values for one key; knows whether the key's values may appear in messages.
class Converter {
 public:
  explicit Converter(bool sensitive) : sensitive_(sensitive) {}

  // Copies the text field of any scalar, so a number or truth value is taken as its text rather
  // than refused; non-scalar values fail with a kind mismatch.
  base::Status Into(const Value& v, std::string& out) const {
    if (!v.is_scalar()) return Mismatch("a text", v);
    out = v.text;
    return base::Ok();
  }

  // The bounds are the whole int64 range, so only unparseable text, fractional or non-finite
  // floats, and values beyond int64 fail here.
  base::Status Into(const Value& v, int64_t& out) const {
    auto r = Integer(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                     "an integer");
    if (!r) return base::Fail(r.error());
    out = *r;
    return base::Ok();
  }

  base::Status Into(const Value& v, int32_t& out) const {
    auto r = Integer(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                     "a 32-bit integer");
    if (!r) return base::Fail(r.error());
    // The cast keeps the value because Integer has already rejected anything outside the int32
    // bounds; for example, the float 3e9 fails there with "out of range for a 32-bit integer".
    out = static_cast<int32_t>(*r);
    return base::Ok();
  }

  // Integers widen to double and floats pass through unchanged; text goes through ParseFloat, so
  // "1e3" gives 1000 while an overflowing "1e999" is refused.
  base::Status Into(const Value& v, double& out) const {
    switch (v.kind) {
      case Value::Kind::kInt: out = static_cast<double>(v.int_value); return base::Ok();
      case Value::Kind::kFloat: out = v.float_value; return base::Ok();
      case Value::Kind::kText: {
        auto f = ParseFloat(v.text);
        if (!f) return Problem("not a number", v.text);
        out = *f;
        return base::Ok();
      }
      default: return Mismatch("a number", v);
    }
  }

  base::Status Into(const Value& v, bool& out) const {
    switch (v.kind) {
      case Value::Kind::kBool: out = v.bool_value; return base::Ok();
      case Value::Kind::kInt:
        // Only 0 and 1 count as truth values among integers; 2 or -1 fail.
        if (v.int_value == 0 || v.int_value == 1) {
          out = v.int_value == 1;
          return base::Ok();
        }
        return Problem("not a truth value", v.text);
      case Value::Kind::kText: {
        const std::string& s = v.text;
        // Exactly these spellings are accepted; mixed case such as "tRue", surrounding spaces, or
        // words like "yes" fail.
        if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
          out = true;
          return base::Ok();
        }
        if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
          out = false;
          return base::Ok();
        }
        return Problem("not a truth value", s);
      }
      default: return Mismatch("a truth value", v);
    }
  }

  base::Status Into(const Value& v, Duration& out) const {
    switch (v.kind) {
      case Value::Kind::kInt:
      // Floats go through Integer as well, so 1e9 gives one second while 1.5 fails as not a whole
      // number.
      case Value::Kind::kFloat: {
        // A number given as a number counts nanoseconds.
        auto r = Integer(v, std::numeric_limits<int64_t>::min(),
                         std::numeric_limits<int64_t>::max(), "a duration");
        if (!r) return base::Fail(r.error());
        out = Duration{*r};
        return base::Ok();
      }
      case Value::Kind::kText: {
        auto d = ParseDuration(v.text);
        // The problem text is ParseDuration's own message, with the value appended unless the key
        // is sensitive.
        if (!d) return Problem(d.error().text(), v.text);
        out = Duration{*d};
        return base::Ok();
      }
      default: return Mismatch("a duration", v);
    }
  }

  // Takes a list as it is, splits a text, or wraps a lone scalar, then converts each item with the
  // element type's Into. The output is replaced only when every element converts, so a failure
  // leaves out untouched.
  template <class T>
  base::Status Into(const Value& v, std::vector<T>& out) const
    requires(std::is_same_v<T, std::string> || std::is_same_v<T, Duration>)
  {
    std::vector<Value> items;
    if (v.kind == Value::Kind::kList) {
      items = v.items;
    } else if (v.kind == Value::Kind::kText) {
      // A text is a comma-separated list, taken without trimming.
      if (!v.text.empty()) {
        size_t start = 0;
        while (true) {
          size_t comma = v.text.find(',', start);
          // When no comma remains, comma is npos and substr takes the rest. So "a,b," gives "a",
          // "b" and "", and the empty text gives no items. An empty item fails as a Duration but
          // stays an empty string.
          items.push_back(Value::Text(v.text.substr(start, comma - start)));
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      }
    } else if (v.is_scalar()) {
      items.push_back(v);  // a lone number or truth value is a list of one
    } else {
      return Mismatch("a list", v);
    }
    std::vector<T> result;
    result.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      T elem{};
      auto st = Into(items[i], elem);
      // Positions in the message count from 1, so a bad second item in "1s,x" reads "element 2:
      // ..." before Unmarshal adds the key path.
      if (!st) return base::Fail(st.error().Wrap("element " + std::to_string(i + 1)));
      result.push_back(std::move(elem));
    }
    out = std::move(result);
    return base::Ok();
  }

  // Only maps are accepted. Each member converts with the value type's Into, and the result
  // replaces out only when all members succeed. If a member name repeats, the value converted last
  // is kept.
  template <class T>
  base::Status Into(const Value& v, std::map<std::string, T>& out) const {
    if (v.kind != Value::Kind::kMap) return Mismatch("a map", v);
    std::map<std::string, T> result;
    for (const auto& [name, member] : v.members) {
      T elem{};
      auto st = Into(member, elem);
      if (!st) return base::Fail(st.error().Wrap(name));
      result[name] = elem;
    }
    out = std::move(result);
    return base::Ok();
  }

  // Each preset must be a map. Only the "days" and "daily" members are read, and other members are
  // ignored. An absent or null member leaves that BoostPreset field at its initial value.
  base::Status Into(const Value& v, std::vector<BoostPreset>& out) const {
    if (v.kind != Value::Kind::kList) return Mismatch("a list of presets", v);
    std::vector<BoostPreset> result;
    for (size_t i = 0; i < v.items.size(); ++i) {
      const Value& item = v.items[i];
      const std::string where = "element " + std::to_string(i + 1);
      if (item.kind != Value::Kind::kMap) {
        return base::Fail(Mismatch("a map", item).error().Wrap(where));
      }
      BoostPreset p;
      if (const Value* days = item.Member("days"); days != nullptr && !days->is_null()) {
        auto st = Into(*days, p.Days);
        if (!st) return base::Fail(st.error().Wrap(where + ": days"));
      }
      if (const Value* daily = item.Member("daily"); daily != nullptr && !daily->is_null()) {
        auto st = Into(*daily, p.Daily);
        if (!st) return base::Fail(st.error().Wrap(where + ": daily"));
      }
      result.push_back(p);
    }
    out = std::move(result);
    return base::Ok();
  }

 private:
  // "<problem>: <quoted value>", or the problem alone for a sensitive key.
  std::unexpected<base::Error> Problem(std::string problem, const std::string& value) const {
    // For a sensitive key the message carries no part of the value.
    if (!sensitive_) problem += ": " + base::Quote(value);
    return base::Fail(std::move(problem));
  }

  // Names only the expected and actual kinds, never the value, so it needs no sensitivity check
  // and can be static.
  static std::unexpected<base::Error> Mismatch(std::string_view want, const Value& got) {
    return base::Fail("expected " + std::string(want) + ", got " + std::string(got.KindName()));
  }

  // Checks the value against [lo, hi] and names `what` in messages, so the same routine serves
  // int64, int32 and durations.
  base::Result<int64_t> Integer(const Value& v, int64_t lo, int64_t hi,
                                std::string_view what) const {
    std::string range = "out of range for " + std::string(what);
    switch (v.kind) {
      case Value::Kind::kInt:
        if (v.int_value < lo || v.int_value > hi) return Problem(range, v.text);
        return v.int_value;
      case Value::Kind::kFloat: {
        double f = v.float_value;
        if (!std::isfinite(f) || f != std::trunc(f)) {
          return Problem("not a whole number", v.text);
        }
        // This is 2^63 as a double. -2^63 is exact and allowed, while anything at or above +2^63
        // does not fit int64, so the casts below run only on values inside int64.
        constexpr double kTwo63 = 9223372036854775808.0;
        if (f < -kTwo63 || f >= kTwo63) return Problem(range, v.text);
        if (int64_t i = static_cast<int64_t>(f); i < lo || i > hi) return Problem(range, v.text);
        return static_cast<int64_t>(f);
      }
      case Value::Kind::kText: {
        std::string_view s = v.text;
        // from_chars does not accept a leading "+", so one is dropped here. "+-5" keeps its "+"
        // and fails as not a number, and a lone "+" fails the same way.
        if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
        int64_t i = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
        // Overflow is reported apart from bad syntax, so "99999999999999999999" reads as out of
        // range. Trailing text such as "12abc" fails the full-length check.
        if (ec == std::errc::result_out_of_range) return Problem(range, v.text);
        if (ec != std::errc() || p != s.data() + s.size() || s.empty()) {
          return Problem("not " + std::string(what), v.text);
        }
        if (i < lo || i > hi) return Problem(range, v.text);
        return i;
      }
      default: return Mismatch(what, v);
    }
  }

  // A float in decimal or exponent form, or inf, infinity, nan in any case, with an
  // optional sign; the whole text must be the number and finite overflow is refused.
  static std::optional<double> ParseFloat(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return d;
  }

  bool sensitive_;
};

}  // namespace

// Keys are processed in the table order of Keys(), and the first failing key ends decoding, so
// later keys are not checked.
base::Result<Config> Unmarshal(const Loader& loader) {
  Config cfg;
  for (const KeySpec& key : Keys()) {
    std::optional<Value> v = loader.Get(key.path);
    // An absent or null value leaves the field at Config's default, so an explicit null behaves
    // like an unset key.
    if (!v || v->is_null()) continue;
    // A fresh Converter for each key carries that key's sensitivity into every nested message.
    const Converter conv(IsSensitiveKey(key.path));
    base::Status st =
        std::visit([&](const auto& access) { return conv.Into(*v, access(cfg)); }, key.field);
    // The key path is added outermost, giving "<key>: element 2: <problem>" for a list element.
    if (!st) return base::Fail(st.error().Wrap(key.path));
  }
  return cfg;
}

}  // namespace av::config
