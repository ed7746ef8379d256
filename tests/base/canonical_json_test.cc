#include "base/canonical_json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/canonical_check.h"
#include "base/quick_canonical.h"
#include "support/run.h"

namespace av::base::json {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(CanonicalizeTest, CanonicalForms) {
  const Case cases[] = {
      {" {\"b\" : 1 ,\n \"a\" : [ true , null , \"x\" ] }\n", R"({"a":[true,null,"x"],"b":1})"},
      {"[]", "[]"},
      {" { } ", "{}"},
      {R"({"b":{"d":1,"c":2},"a":[{"z":0,"y":[]}]})",
       R"({"a":[{"y":[],"z":0}],"b":{"c":2,"d":1}})"},
      // Scalars at the top level.
      {"null", "null"},
      {"\t\"s\" ", R"("s")"},
      // Numbers: the double's shortest text in ECMAScript notation.
      {"1.0", "1"},
      {"1E2", "100"},
      {"-0", "0"},
      {"-0.0", "0"},
      {"0.0000001", "1e-7"},
      {"0.000001", "0.000001"},
      {"1e21", "1e+21"},
      {"1e20", "100000000000000000000"},
      {"999999999999999999999", "1e+21"},
      {"1e-400", "0"},
      {"-1e-400", "0"},
      {"1.5e300", "1.5e+300"},
      {"2.5e-9", "2.5e-9"},
      {"-12.50", "-12.5"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"9007199254740993", "9007199254740992"},
      {"0.1000000000000000055511151231257827", "0.1"},
      {"5e-324", "5e-324"},
      {"2e-324", "0"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      // Strings: minimal escapes, everything else raw.
      {R"("\u001f\u0000\b\f\n\r\t")", R"("\u001f\u0000\b\f\n\r\t")"},
      {R"("\u007f\u2028\u2029\u00e9\/")", "\"\x7f\u2028\u2029\u00e9/\""},
      {R"("\"\\")", R"("\"\\")"},
      {R"("\ud800")", "\"\uFFFD\""},
      {R"("\ud83d\ude00")", "\"\U0001F600\""},
      {"\"\xff\"", "\"\uFFFD\""},
      // Members sort by UTF-16 code units: U+1F600 (surrogates D83D DE00) before U+E000, and
      // after U+D7FF; upper case before lower case; a prefix before its extensions.
      {"{\"\uE000\":1,\"\U0001F600\":2,\"\uD7FF\":3}",
       "{\"\uD7FF\":3,\"\U0001F600\":2,\"\uE000\":1}"},
      {R"({"b":1,"a":2,"B":3,"ab":4,"":5})", R"({"":5,"B":3,"a":2,"ab":4,"b":1})"},
      {R"({"\u00e9":1,"z":2,"\n":3})", "{\"\\n\":3,\"z\":2,\"\u00e9\":1}"},
      {"1 ", "1"},
  };
  for (const Case& c : cases) {
    auto got = Canonicalize(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.in;
    // A canonical text canonicalises to itself, and is recognised as canonical.
    auto again = Canonicalize(*got);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *got);
    EXPECT_TRUE(IsCanonical(*got)) << *got;
    EXPECT_EQ(IsCanonical(c.in), c.in == c.want) << c.in;
  }
}

TEST(CanonicalizeTest, ManyMembersSortAndDuplicatesAreFound) {
  // Beyond the size where duplicates are looked up by a scan.
  std::string in = "{";
  std::string want = "{";
  // Formatted rather than joined with "," + std::string(...): GCC 12 at -O3 reports a false
  // overlap (-Wrestrict) inside that operator+.
  for (int i = 99; i >= 0; i--) in += fmt::format("{}\"k{}\":{}", i == 99 ? "" : ",", 1000 + i, i);
  for (int i = 0; i <= 99; i++) want += fmt::format("{}\"k{}\":{}", i == 0 ? "" : ",", 1000 + i, i);
  auto got = Canonicalize(in + "}");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, want + "}");
  auto dup = Canonicalize(in + ",\"k1050\":0}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "jcs: duplicate object member \"k1050\"");
}

TEST(CanonicalizeTest, Errors) {
  const Case cases[] = {
      {"", "jcs: EOF"},
      {" \n\t ", "jcs: EOF"},
      {"1 2", "jcs: trailing data after JSON value"},
      {"{} x", "jcs: trailing data after JSON value"},
      {"[1] ]", "jcs: trailing data after JSON value"},
      {"1e400", R"(jcs: number "1e400": value out of range)"},
      {"-1e400", R"(jcs: number "-1e400": value out of range)"},
      {"[1.7976931348623159e308]", R"(jcs: number "1.7976931348623159e308": value out of range)"},
      {R"({"a":1,"\u0061":2})", R"(jcs: duplicate object member "a")"},
      {"{\"\\n\":1,\"\\u000a\":2}", R"(jcs: duplicate object member "\n")"},
      // The first fault in reading order decides: the duplicate before its bad value, the bad
      // number before a later duplicate.
      {R"({"a":1,"a":1e999})", R"(jcs: duplicate object member "a")"},
      {R"({"a":1e999,"a":1})", R"(jcs: number "1e999": value out of range)"},
      {R"({"a":{"b":1,"b":2},"a":3})", R"(jcs: duplicate object member "b")"},
      {"[1,]", "jcs: invalid character ']' looking for beginning of value"},
      {"{\"a\":1", "jcs: unexpected EOF"},
      {"[", "jcs: unexpected EOF"},
      {"{1:2}", "jcs: invalid character '1' looking for beginning of object key string"},
      {"nul", "jcs: unexpected EOF"},
      {"\"a\x01\"", "jcs: invalid character '\\x01' in string literal"},
  };
  for (const Case& c : cases) {
    auto got = Canonicalize(c.in);
    ASSERT_FALSE(got) << c.in << " gave " << *got;
    EXPECT_EQ(got.error().text(), c.want) << c.in;
    EXPECT_FALSE(IsCanonical(c.in));
  }
}

TEST(CanonicalizeTest, DeepNesting) {
  const std::string million(1000000, '[');
  auto got = Canonicalize(million);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "jcs: nesting depth exceeds 10000");
  EXPECT_FALSE(IsCanonical(million));

  // 10000 levels are accepted; one more is not. Objects as deep as arrays.
  std::string arrays = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(IsCanonical(arrays));
  EXPECT_EQ(Canonicalize(arrays).value_or(""), arrays);
  EXPECT_FALSE(IsCanonical("[" + arrays + "]"));
  EXPECT_FALSE(Canonicalize("[" + arrays + "]"));
  std::string objects;
  for (int i = 0; i < 10000; i++) objects += R"({"b":1,"a":)";
  objects += '0';
  objects.append(10000, '}');
  auto sorted = Canonicalize(objects);
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->substr(0, 12), R"({"a":{"a":{")");
  EXPECT_TRUE(IsCanonical(*sorted));
}

TEST(FormatNumberTest, SpecialValuesAndThresholds) {
  EXPECT_EQ(FormatNumber(std::nan("")).error().text(), "jcs: NaN is not a valid JSON number");
  EXPECT_EQ(FormatNumber(INFINITY).error().text(), "jcs: +Inf is not a valid JSON number");
  EXPECT_EQ(FormatNumber(-INFINITY).error().text(), "jcs: -Inf is not a valid JSON number");
  const std::pair<double, std::string> cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1e-6, "0.000001"},
      {std::nextafter(1e-6, 0.0), "9.999999999999997e-7"},
      {1e21, "1e+21"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {-1.5, "-1.5"},
      {123e-20, "1.23e-18"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::denorm_min(), "-5e-324"},
  };
  for (const auto& [x, want] : cases) {
    auto got = FormatNumber(x);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
  }
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// tests/data/number_vectors.txt holds doubles (as IEEE-754 bits) with the text that
// ECMAScript's own number-to-string gives them; scripts/gen-number-vectors.js made it.
TEST(FormatNumberTest, AgreesWithECMAScript) {
  std::ifstream in(testing_support::SourceDir() + "/tests/data/number_vectors.txt");
  ASSERT_TRUE(in) << "cannot open the number vectors";
  std::string bits;
  std::string want;
  int lines = 0;
  int failures = 0;
  while (in >> bits >> want) {
    lines++;
    const double x = std::bit_cast<double>(std::stoull(bits, nullptr, 16));
    auto got = FormatNumber(x);
    ASSERT_TRUE(got) << bits;
    if (*got != want && ++failures <= 10) {
      ADD_FAILURE() << bits << ": got " << *got << ", ECMAScript writes " << want;
    }
    // The same text must come out of canonicalising the ECMAScript text itself.
    auto canon = Canonicalize(want);
    ASSERT_TRUE(canon) << want;
    EXPECT_EQ(*canon, want);
    // The canonical check accepts it, and agrees with the canonicaliser on texts a digit
    // away from it, which its shortcut for short fractions decides on its own.
    EXPECT_TRUE(IsCanonical(want)) << want;
    std::vector<std::string> near = {want + "0", want + "1", want.substr(0, want.size() - 1)};
    if (IsDigitChar(want.back())) {
      near.push_back(want.substr(0, want.size() - 1) +
                     static_cast<char>('0' + (want.back() - '0' + 1) % 10));
    }
    for (const std::string& text : near) {
      auto c = Canonicalize(text);
      EXPECT_EQ(IsCanonical(text), c && *c == text) << text << " (near " << want << ")";
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(lines, 1000) << "the vector file looks truncated";
}

// ---- IsCanonical against Canonicalize, on generated and mutated texts ----

class JsonGen {
 public:
  explicit JsonGen(uint64_t seed) : rng_(seed) {}

  // A random JSON text; `noisy` adds white space, escapes and number spellings that the
  // canonical form would change.
  std::string Value(int depth, bool noisy) {
    std::string out;
    Write(out, depth, noisy);
    return out;
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  void Space(std::string& out, bool noisy) {
    if (noisy && Pick(4) == 0) out += " \n\t\r"[Pick(4)];
  }

  void String(std::string& out, bool noisy) {
    static const char* const kPieces[] = {
        "a", "b", "A", "z", "0", " ", "\\\"", "\\\\", "\\n", "\\t", "\\b", "\\f", "\\r", "\\u001f",
        "\\u0000", "\\u0007", "\x7f", "\xc3\xa9", "\xe2\x80\xa8", "\xee\x80\x80",
        "\xf0\x9f\x98\x80", "\xed\x9f\xbf", "\xef\xbf\xbd",
        // spellings that canonicalisation changes
        "\\/", "\\u0041", "\\u00E9", "\\u000a", "\\ud83d\\ude00", "\\ud800", "\xff", "\xc3",
        "\\u001F"};
    out += '"';
    const int n = Pick(5);
    for (int i = 0; i < n; i++) out += kPieces[Pick(noisy ? 32 : 23)];
    out += '"';
  }

  void Number(std::string& out, bool noisy) {
    static const char* const kNumbers[] = {
        "0", "1", "-1", "42", "1.5", "-0.25", "1e+21", "1e-7", "0.000001", "123456789012345",
        "5e-324", "1.7976931348623157e+308", "2.5e-9", "100",
        // non-canonical spellings
        "-0", "1.0", "1E2", "0.0000001", "1e21", "1e400", "1e-400", "01", "1.", "-",
        "999999999999999999999", "9007199254740993", "1e+0"};
    if (Pick(3) == 0) {
      // A random double written canonically, or with 17 digits.
      const double x = std::bit_cast<double>(rng_());
      if (std::isfinite(x)) {
        if (noisy && Pick(2) == 0) {
          char buf[40];
          std::snprintf(buf, sizeof buf, "%.17g", x);
          out += buf;
        } else {
          out += FormatNumber(x).value();
        }
        return;
      }
    }
    out += kNumbers[Pick(noisy ? 27 : 14)];
  }

  void Write(std::string& out, int depth, bool noisy) {
    Space(out, noisy);
    const int kind = depth <= 0 ? Pick(5) : Pick(7);
    switch (kind) {
      case 0: out += "null"; break;
      case 1: out += Pick(2) ? "true" : "false"; break;
      case 2:
      case 3: Number(out, noisy); break;
      case 4: String(out, noisy); break;
      case 5: {
        out += '[';
        const int n = Pick(4);
        for (int i = 0; i < n; i++) {
          if (i > 0) out += ',';
          Write(out, depth - 1, noisy);
        }
        Space(out, noisy);
        out += ']';
        break;
      }
      default: {
        out += '{';
        static const char* const kKeys[] = {"\"a\"",
                                            "\"b\"",
                                            "\"B\"",
                                            "\"ab\"",
                                            "\"\"",
                                            "\"\xc3\xa9\"",
                                            "\"\xf0\x9f\x98\x80\"",
                                            "\"\xee\x80\x80\"",
                                            "\"\\n\"",
                                            "\"\\u0061\""};
        const int n = Pick(4);
        for (int i = 0; i < n; i++) {
          if (i > 0) out += ',';
          Space(out, noisy);
          out += kKeys[Pick(noisy ? 10 : 9)];
          Space(out, noisy);
          out += ':';
          Write(out, depth - 1, noisy);
        }
        Space(out, noisy);
        out += '}';
        break;
      }
    }
    Space(out, noisy);
  }

  std::mt19937_64 rng_;
};

// IsCanonical(b) must be true exactly when Canonicalize(b) succeeds and returns b.
void ExpectAgree(const std::string& text, int* canonical) {
  auto c = Canonicalize(text);
  const bool want = c && *c == text;
  *canonical += want;
  ASSERT_EQ(IsCanonical(text), want) << "text: " << text;
  if (c) {
    ASSERT_TRUE(IsCanonical(*c)) << "output not recognised: " << *c;
  }
}

// Where the quick path takes a text, its bytes must be the general path's, and it must never
// take a text that the general path refuses.
void ExpectQuickAgrees(const std::string& text, int* quick_taken) {
  std::string quick = "prefix";
  const bool taken = internal::QuickCanonicalize(text, quick);
  auto general = internal::GeneralCanonicalize(text);
  if (!taken) return;
  ++*quick_taken;
  ASSERT_TRUE(general.has_value()) << "quick path took a text the general path refuses: " << text;
  ASSERT_EQ(quick, "prefix" + *general) << "text: " << text;
}

// \u escapes: the quick path writes the characters it decodes and hands on what it cannot.
TEST(CanonicalizeTest, QuickPathEscapes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(["\u00e9\u00E9"])", true},
      {R"(["\ud83d\ude00"])", true},
      {R"(["\u0022\u005c\u002F"])", true},
      {R"(["\u0000\u001f\u0008"])", true},
      {R"(["\u2028\uffff"])", true},
      {R"(["\ud800"])", false},
      {R"(["\udc00\ud800"])", false},
      {R"(["\ud83d\u0041"])", false},
      {R"(["\u12"])", false},
      {R"(["\u12g4"])", false},
  };
  for (const auto& [text, quick] : cases) {
    int taken = 0;
    ExpectQuickAgrees(text, &taken);
    EXPECT_EQ(taken, quick ? 1 : 0) << text;
  }
}

TEST(CanonicalizeTest, QuickPathAgreesWithGeneralPath) {
  JsonGen gen(20261216);
  auto& rng = gen.rng();
  int taken = 0;
  int total = 0;
  for (int i = 0; i < 30000; i++) {
    std::string text = gen.Value(1 + static_cast<int>(rng() % 4), i % 2 == 1);
    ExpectQuickAgrees(text, &taken);
    total++;
    // Byte-level mutations, most of which the quick path must hand on.
    for (int m = 0; m < 2 && !text.empty(); m++) {
      std::string mutated = text;
      const size_t at = rng() % mutated.size();
      static const char kBytes[] = " ,:[]{}\"\\0123456789eE+-.abnu\x7f\xc3\xff";
      mutated[at] = kBytes[rng() % (sizeof kBytes - 1)];
      ExpectQuickAgrees(mutated, &taken);
      total++;
    }
  }
  // The quick path must really be exercised for the comparison to mean anything.
  EXPECT_GT(taken, total / 10);
}

// Member names that agree in their first eight bytes, or of which one is the start of
// another, are ordered (and their duplicates found) by the whole name.
TEST(CanonicalizeTest, QuickPathSortsNamesBeyondTheirFirstEightBytes) {
  const std::vector<std::string> texts = {
      R"({"abcdefghj": 1, "abcdefghi": 2, "abcdefgh": 3, "abcdefg": 4, "b": 5, "": 6})",
      R"({"created_at_z": 1, "created_at": 2, "created_at_a": 3, "created_b": 4})",
      R"({"x": {"long_name_2": [1, {"long_name_1": 0, "long_name_0": 0}], "long_name_1": 2}})",
      R"({"abcdefgh_same": 1, "abcdefgh_same": 2})",  // a duplicate: handed on
      R"({"abcdefgh": 1, "abcdefg": 2, "abcdefgh": 3})",
  };
  int taken = 0;
  for (const std::string& text : texts) ExpectQuickAgrees(text, &taken);
  EXPECT_EQ(taken, 3);
  std::string out;
  ASSERT_TRUE(internal::QuickCanonicalize(texts[0], out));
  EXPECT_EQ(out, R"({"":6,"abcdefg":4,"abcdefgh":3,"abcdefghi":2,"abcdefghj":1,"b":5})");
}

TEST(IsCanonicalTest, Fractions) {
  struct Case {
    std::string text;
    bool canonical;
  };
  const std::vector<Case> cases = {
      {"0.5", true},
      {"-0.25", true},
      {"100.125", true},
      {"1.50", false},
      {"1.0", false},
      {"-0.0", false},
      {"0.000001", true},
      {"0.0000015", true},
      {"0.0000001", false},
      {"1e-7", true},
      {"0.3", true},
      {"0.30000000000000004", true},
      {"0.30000000000000001", false},
      {"123456789012345.6", true},
      {"12345678901234.56", true},
      {"1234567890123456.7", false},
      {"[0.1,{\"a\":2.5}]", true},
      {"[0.10]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCanonical(c.text), c.canonical) << c.text;
    auto canon = Canonicalize(c.text);
    EXPECT_EQ(canon && *canon == c.text, c.canonical) << c.text;
  }
}

TEST(IsCanonicalTest, AgreesWithCanonicalize) {
  JsonGen gen(20240601);
  auto& rng = gen.rng();
  int canonical = 0;
  int total = 0;
  for (int i = 0; i < 30000; i++) {
    const std::string text = gen.Value(1 + static_cast<int>(rng() % 4), i % 2 == 1);
    ExpectAgree(text, &canonical);
    total++;
    // Its canonical form, and byte-level mutations of that.
    auto c = Canonicalize(text);
    if (!c) continue;
    ExpectAgree(*c, &canonical);
    total++;
    for (int m = 0; m < 3 && !c->empty(); m++) {
      std::string mutated = *c;
      const size_t at = rng() % mutated.size();
      static const char kBytes[] = " ,:[]{}\"\\0123456789eE+-.abnu\x7f\xc3\xa9\xff";
      switch (rng() % 4) {
        case 0: mutated[at] = kBytes[rng() % (sizeof kBytes - 1)]; break;
        case 1: mutated.erase(at, 1); break;
        case 2: mutated.insert(at, 1, kBytes[rng() % (sizeof kBytes - 1)]); break;
        default:
          // Swap two members' or elements' order by swapping bytes far apart.
          std::swap(mutated[at], mutated[rng() % mutated.size()]);
      }
      ExpectAgree(mutated, &canonical);
      total++;
    }
  }
  // Both answers must be well represented for the comparison to mean anything.
  EXPECT_GT(canonical, total / 10);
  EXPECT_LT(canonical, total - total / 10);
}

}  // namespace
}  // namespace av::base::json
