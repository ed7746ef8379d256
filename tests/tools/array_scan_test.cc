#include "jcs/array_scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace av::jcs::internal {
namespace {

constexpr size_t npos = std::string_view::npos;

// The scan one byte at a time: what FindTopLevelComma must return for any text.
size_t ScanBytes(std::string_view s, size_t from) {
  size_t p = 0;
  while (p < s.size() && (s[p] == ' ' || s[p] == '\n' || s[p] == '\t' || s[p] == '\r')) p++;
  if (p == s.size() || s[p] != '[') return npos;
  size_t depth = 0;
  for (; p < s.size(); p++) {
    switch (s[p]) {
      case '"':
        for (p++; p < s.size() && s[p] != '"';) p += s[p] == '\\' ? 2 : 1;
        if (p >= s.size()) return npos;
        break;
      case '[':
      case '{': depth++; break;
      case ']':
      case '}':
        if (--depth == 0) return npos;
        break;
      case ',':
        if (depth == 1 && p >= from) return p;
        break;
      case '\\': return npos;
      default: break;
    }
  }
  return npos;
}

// Texts made of the bytes that matter to the scan, long enough to span several 64-byte
// blocks, so that escapes, strings and brackets fall on every side of a block's edge.
TEST(FindTopLevelCommaTest, AgreesWithAByteScan) {
  const std::string pieces[] = {"\"", "\\", "\\\\",     "[",     "]",  "{",  "}",   ",",
                                "a",  " ",  "\xc3\xa9", "\"x\"", "[{", "}]", "},{", ",\"k\":"};
  std::mt19937 rng(12);
  for (int n = 0; n < 20000; n++) {
    std::string text = n % 7 == 0 ? " \n[" : "[";
    const size_t len = rng() % 300;
    // Mostly plain strings and brackets, so that many texts keep a comma at depth one.
    const size_t weight = 1 + rng() % 8;
    while (text.size() < len) {
      const size_t k = rng() % (std::size(pieces) + weight);
      text += k < std::size(pieces) ? pieces[k] : (rng() % 2 ? "\"ab\\\"c\"," : "[1,{}],");
    }
    for (size_t from : {size_t{0}, rng() % (text.size() + 1), text.size() / 2, text.size()}) {
      SCOPED_TRACE(fmt::format("text {} from {}", text, from));
      ASSERT_EQ(FindTopLevelComma(text, from), ScanBytes(text, from));
    }
  }
}

TEST(FindTopLevelCommaTest, Cases) {
  const std::string pad(61, ' ');
  const struct {
    std::string text;
    size_t from;
    size_t want;
  } cases[] = {
      {"[1,2]", 0, 2},
      {"[1,2]", 3, npos},
      {"{\"a\":[1,2]}", 0, npos},  // not an array
      {"[[1,2],3]", 0, 6},
      {"[\"a,b\",1]", 0, 6},
      {"[1],[2]", 0, npos},    // the array closed first
      {"[1 \\ ,2]", 0, npos},  // a backslash outside a string
      // An escaping backslash as the last byte of a block, and one escaped there.
      {"[\"" + pad + "\\\",\",1]", 0, 67},
      {"[\"" + pad.substr(1) + "\\\\\",1]", 0, 65},
      {"[\"" + pad + "\\\\\",1]", 0, 66},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ScanBytes(c.text, c.from), c.want);
    EXPECT_EQ(FindTopLevelComma(c.text, c.from), c.want);
  }
}

}  // namespace
}  // namespace av::jcs::internal
