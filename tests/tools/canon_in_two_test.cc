#include "jcs/canon_in_two.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/canonical_json.h"

namespace av::jcs {
namespace {

// A text built as "[" + elements joined by `sep` + "]", remembering where its top-level commas
// stand: the only cuts at which the two threads may share the work.
struct Doc {
  std::string text;
  std::set<size_t> commas;
};

Doc Array(const std::vector<std::string>& elements, const std::string& sep = ", ",
          const std::string& before = "", const std::string& after = "") {
  Doc d{before + "[", {}};
  for (size_t i = 0; i < elements.size(); i++) {
    if (i > 0) {
      d.commas.insert(d.text.size() + sep.find(','));
      d.text += sep;
    }
    d.text += elements[i];
  }
  d.text += "]" + after;
  return d;
}

// Every possible start of the search for a cut, in every text, gives the one-thread result,
// byte for byte or error for error; the second piece is used exactly when a top-level comma
// follows the start in a text the quick path takes whole.
TEST(CanonicalizeInTwoTest, EveryCutGivesTheOneThreadResult) {
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const struct {
    Doc doc;
    bool quick;  // the whole text, and so both parts, take the quick path
  } cases[] = {
      {Array({R"({"b":[{"y":1},{"x":2}],"a":"},{"})", R"({"d":"x,y","c":[1, 2.50, 1e21]})",
              R"([{"k":true},{"j":null}])", R"("s")", "-0.0"}),
       true},
      // Strings that would mislead a scan that ignored escapes.
      {Array({R"("a\"],[")", R"("\\")", R"({"k":"]\\\",{"})", R"("\u00e9,")", "1"}), true},
      {Array({"{}", "[]", R"({ "z" : { "y" : [ ] } , "a" : 0 })"}, " ,\n\t", " \n", "\r\n "), true},
      {Array({R"({"é":1})", R"({"b":2,"a":1})"}), false},           // a name the quick path leaves
      {Array({R"({"a":1})", deep, R"({"b":2})"}), false},           // nested past the quick limit
      {Array({R"({"a":1,"a":2})", R"({"b":2})"}), false},           // duplicate in the first part
      {Array({R"({"b":2})", R"({"a":1,"a":2})"}), false},           // duplicate in the second part
      {Array({R"({"a":1})", "1e400"}), false},                      // number out of range
      {Array({R"({"a":1})", R"({"b":2})"}, ",", "", " ,"), false},  // trailing data
      {Array({R"({"a":1})", R"({"b":2})"}, ",", "", " ["), false},
      {Array({R"({"a":1})", R"("open)"}), false},
      {Doc{R"({"a":[{"b":1},{"c":2}],"d":[[1],[2]]})", {}}, true},  // an object holds the commas
      {Doc{R"([{"a":1}], [{"b":2}])", {}}, false},                  // a comma after a closed array
      {Doc{R"([{"a":1},{"b":2})", {}}, false},                      // never closed
      {Doc{R"([{"a":1},,{"b":2}])", {}}, false},
      {Doc{R"([{"a":1} {"b":2},{"c":3}])", {}}, false},
  };
  for (const auto& c : cases) {
    const std::string& text = c.doc.text;
    const auto want = base::json::Canonicalize(text);
    for (size_t from = 0; from <= text.size() + 1; from++) {
      SCOPED_TRACE(fmt::format("text {} cut from {}", text, from));
      std::string first = "old";
      std::string second = "old";
      const auto st = internal::CanonicalizeCutFrom(text, from, first, second);
      if (!want) {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), want.error().text());
        EXPECT_EQ(first, "");
        EXPECT_EQ(second, "");
        continue;
      }
      ASSERT_TRUE(st) << st.error().text();
      EXPECT_EQ(first + second, *want);
      const bool cut = !c.doc.commas.empty() && *c.doc.commas.rbegin() >= from;
      EXPECT_EQ(!second.empty(), c.quick && cut);
    }
  }
}

// Large arrays are cut and give the one-thread result; a large object is not cut.
TEST(CanonicalizeInTwoTest, LargeTexts) {
  std::vector<std::string> rows;
  for (int i = 0; i < 20000; i++) {
    rows.push_back(fmt::format(
        R"({{"z":{},"meta":{{"b":[{{"y":"}},{{"}},{{"x":2}}],"a":1.50}},"id":"r{}"}})", i, i));
  }
  const Doc objects = Array(rows, ",\n");
  const Doc numbers = Array(std::vector<std::string>(300000, "12.50"));
  const std::string object = R"({"rows":)" + objects.text + "}";
  for (const std::string* text : {&objects.text, &numbers.text, &object}) {
    ASSERT_GT(text->size(), size_t{1} << 20);
    const auto want = base::json::Canonicalize(*text);
    ASSERT_TRUE(want);
    std::string first;
    std::string second;
    ASSERT_TRUE(CanonicalizeInTwo(*text, first, second));
    EXPECT_EQ(first + second, *want);
    EXPECT_EQ(second.empty(), text == &object);
  }
}

}  // namespace
}  // namespace av::jcs
