// The fixtures' own canonical JSON writer and the verifier's canonicaliser are written apart;
// here each is held against the other, so that a fault in either shows.
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/canonical_json.h"
#include "support/canonical_json.h"

namespace av::base::json {
namespace {

TEST(FixtureCanonTest, BothWritersAgreeOnTrickyTexts) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      // Members sorted by UTF-16 code units: U+1F600 (D83D DE00) after U+D7FF, before U+E000;
      // upper case before lower case; a name before its extensions; the empty name first.
      {"{\"\uE000\":1,\"\U0001F600\":2,\"\uD7FF\":3}",
       "{\"\uD7FF\":3,\"\U0001F600\":2,\"\uE000\":1}"},
      {R"({"b":1,"a":2,"B":3,"ab":4,"":5})", R"({"":5,"B":3,"a":2,"ab":4,"b":1})"},
      // Names compared after unescaping, nested objects sorted too.
      {R"({"\u0062":{"d":[],"c":{}},"a\n":null})", R"({"a\n":null,"b":{"c":{},"d":[]}})"},
      // Escapes: only the short ones and \u00xx for other controls; the rest raw.
      {R"(["\u001f\u0000\b\f\n\r\t","\/\u007f\u2028\u00e9","\"\\"])",
       "[\"\\u001f\\u0000\\b\\f\\n\\r\\t\",\"/\x7f\u2028\u00e9\",\"\\\"\\\\\"]"},
      {R"(["\ud83d\ude00","\ud800","\udc00x"])", "[\"\U0001F600\",\"\uFFFD\",\"\uFFFDx\"]"},
      // Numbers: shortest digits, ECMAScript notation and its thresholds.
      {"[1.0,1E2,-0,-0.0,0.0000001,0.000001,1e21,1e20,999999999999999999999]",
       "[1,100,0,0,1e-7,0.000001,1e+21,100000000000000000000,1e+21]"},
      {"[1e-400,1.5e300,2.5e-9,-12.50,123456789012345678901234567890,9007199254740993]",
       "[0,1.5e+300,2.5e-9,-12.5,1.2345678901234568e+29,9007199254740992]"},
      {"[0.1000000000000000055511151231257827,5e-324,1.7976931348623157e308,333333333.33333329]",
       "[0.1,5e-324,1.7976931348623157e+308,333333333.3333333]"},
      // White space everywhere it may stand, and scalars at the top.
      {" \t\n{ \"k\" :\r[ true , false , null ] } \n", R"({"k":[true,false,null]})"},
      {" \"s\" ", R"("s")"},
      {"-1.5e-7", "-1.5e-7"},
  };
  for (const Case& c : cases) {
    auto verifier = Canonicalize(c.in);
    ASSERT_TRUE(verifier.has_value()) << c.in << ": " << verifier.error().text();
    std::string fixtures;
    ASSERT_NO_THROW(fixtures = testing_support::CanonicalJson(c.in)) << c.in;
    EXPECT_EQ(*verifier, c.want) << c.in;
    EXPECT_EQ(fixtures, c.want) << c.in;
  }
}

TEST(FixtureCanonTest, BothWritersRefuseTheSameTexts) {
  for (std::string in : {"", "1 2", R"({"a":1,"\u0061":2})", "1e400", "[1,]", "{\"a\":1",
                         "\"a\x01\"", "nul", "01", "1.", "-", "[1e]"}) {
    EXPECT_FALSE(Canonicalize(in).has_value()) << in;
    EXPECT_THROW(testing_support::CanonicalJson(in), std::runtime_error) << in;
  }
}

TEST(FixtureCanonTest, NumbersAgreeOnRandomDoubles) {
  // Random bit patterns reach every exponent, subnormals included; random small integers
  // and decimal fractions are the numbers rows hold.
  std::mt19937_64 rng(20250314);
  for (int i = 0; i < 200000; i++) {
    double x = std::bit_cast<double>(rng());
    if (i % 2 == 1) x = static_cast<double>(rng() % 2000000) / std::pow(10.0, rng() % 12);
    if (!std::isfinite(x)) continue;
    auto want = FormatNumber(x);
    ASSERT_TRUE(want.has_value());
    ASSERT_EQ(testing_support::CanonicalNumber(x), *want) << std::bit_cast<uint64_t>(x);
  }
}

}  // namespace
}  // namespace av::base::json
