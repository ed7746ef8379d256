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

// An early sink that keeps what it takes in a string; it can be told to refuse its n-th take
// (keeping half of it) or its discards.
class StringSink : public EarlySink {
 public:
  explicit StringSink(int refuse_take = 0, bool refuse_discard = false)
      : refuse_take_(refuse_take), refuse_discard_(refuse_discard) {}
  bool Take(std::string_view bytes) override {
    if (++takes_ == refuse_take_) {
      kept += bytes.substr(0, bytes.size() / 2);  // as a write cut short would
      return false;
    }
    kept += bytes;
    return true;
  }
  bool Discard() override {
    if (refuse_discard_) return false;
    kept.clear();
    return true;
  }
  std::string kept;

 private:
  int takes_ = 0;
  const int refuse_take_;
  const bool refuse_discard_;
};

// Every possible start of the search for a cut, in every text, gives the one-thread result,
// byte for byte or error for error, with or without an early sink that takes the output at
// every top-level comma (or refuses some of it); the second piece is used exactly when a
// top-level comma follows the start in a text the quick path takes whole.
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
      for (int sink = 0; sink < 4; sink++) {
        SCOPED_TRACE(fmt::format("text {} cut from {} sink {}", text, from, sink));
        // 0: none; 1: takes all; 2: refuses its first take; 3: refuses its second.
        StringSink early(sink - 1);
        std::string first = "old";
        std::string second = "old";
        const auto st = internal::CanonicalizeCutFrom(text, from, first, second,
                                                      sink > 0 ? &early : nullptr, 1);
        if (!want) {
          ASSERT_FALSE(st);
          EXPECT_EQ(st.error().text(), want.error().text());
          EXPECT_EQ(early.kept + first + second, "");
          continue;
        }
        ASSERT_TRUE(st) << st.error().text();
        EXPECT_EQ(early.kept + first + second, *want);
        const bool cut = !c.doc.commas.empty() && *c.doc.commas.rbegin() >= from;
        // Where the second take is refused, whether the parts were shared depends on where
        // the refusal falls; the bytes are held above.
        if (sink == 3) continue;
        const bool shared = c.quick && cut && sink < 2;
        EXPECT_EQ(!second.empty() || !early.kept.empty(), shared);
        if (sink == 1 && shared) {
          EXPECT_EQ(first, "");  // the head went to the sink whole
        }
      }
    }
  }
}

// A sink that took part of the output and cannot give it back fails the text rather than
// leave a wrong result.
TEST(CanonicalizeInTwoTest, ASinkThatCannotDiscardFails) {
  const Doc doc = Array({R"({"b":1})", R"({"a":2})", R"({"c":3,"c":4})"});
  StringSink early(0, true);
  std::string first;
  std::string second;
  const auto st = internal::CanonicalizeCutFrom(doc.text, 0, first, second, &early, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "cannot take back the output written so far");
  EXPECT_EQ(first + second, "");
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
