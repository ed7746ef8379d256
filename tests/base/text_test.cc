#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/hex.h"

namespace av::base {
namespace {

TEST(QuoteTest, Forms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Pre-Tenancy", "\"Pre-Tenancy\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable non-ASCII raw
      {"\xc2\x85", "\"\\u0085\""},                                   // C1 control
      {"\xc2\xa0", "\"\\u00a0\""},                                   // no-break space
      {"\xe2\x80\xa8", "\"\\u2028\""},                               // line separator
      {"\xef\xbb\xbf", "\"\\ufeff\""},                               // byte-order mark
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},                       // tag character
      {"\xff", "\"\\xff\""},                                         // invalid byte
      {"\xe2\x82", "\"\\xe2\\x82\""},                                // truncated sequence
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},                       // encoded surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // emoji is printable
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
  EXPECT_EQ(QuoteRune('}'), "'}'");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
  EXPECT_EQ(QuoteRune('\n'), "'\\n'");
}

TEST(EscapeControlsTest, OneLineATerminalOnlyShows) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"w-b-2 \"q\" back\\slash caf\xc3\xa9 \xe6\x97\xa5",
       "w-b-2 \"q\" back\\slash caf\xc3\xa9 \xe6\x97\xa5"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2Kchain ok", "\\x1b[2Kchain ok"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"c1 \xc2\x9b csi, bidi \xe2\x80\xae", "c1 \\u009b csi, bidi \\u202e"},
      {"bad \xff\xc3 utf-8", "bad \\xff\\xc3 utf-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.want) << Quote(c.in);
    // Escaping an escaped text changes nothing.
    EXPECT_EQ(EscapeControls(c.want), c.want);
  }
}

TEST(FormatDurationTest, Forms) {
  const int64_t ms = 1000000, s = 1000 * ms, m = 60 * s, h = 60 * m;
  struct Case {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {2 * m, "2m0s"},
      {m + 30 * s, "1m30s"},
      {24 * h, "24h0m0s"},
      {1500 * ms, "1.5s"},
      {250 * ms, "250ms"},
      {1500, "1.5\u00b5s"},
      {15, "15ns"},
      {-90 * s, "-1m30s"},
      {h + 1, "1h0m0.000000001s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.in), c.want) << c.in;
}

TEST(FormatGTest, Forms) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {50, "50"},
      {0.5, "0.5"},
      {1e6, "1e+06"},
      {1e21, "1e+21"},
      {123456, "123456"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5, "-2.5"},
      {0, "0"},
      {1e100, "1e+100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {-INFINITY, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatG(c.in), c.want) << c.in;
}

TEST(UTF8Test, DecodeAndValidate) {
  EXPECT_TRUE(ValidUTF8("plain \xc3\xa9\xf0\x9f\x98\x80"));
  for (const char* bad :
       {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80", "\xc3"}) {
    EXPECT_FALSE(ValidUTF8(bad)) << Quote(bad);
  }
  std::string out;
  AppendRune(out, 0xD800);
  EXPECT_EQ(out, "\xef\xbf\xbd");
}

TEST(TrimSpaceTest, Forms) {
  EXPECT_EQ(TrimSpace("  ab c \n"), "ab c");
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xe3\x80\x80"), "x");
  EXPECT_EQ(TrimSpace(" \t\r\n"), "");
  EXPECT_EQ(TrimSpace("x\xc3\xa9"), "x\xc3\xa9");
}

// The line a report's message repeats: a carriage return or other control is part of it.
TEST(FirstLineTest, Forms) {
  EXPECT_EQ(FirstLine("one\ntwo\n"), "one");
  EXPECT_EQ(FirstLine("no line feed"), "no line feed");
  EXPECT_EQ(FirstLine("\nafter an empty line"), "");
  EXPECT_EQ(FirstLine("a\rb\n"), "a\rb");
  EXPECT_EQ(FirstLine(""), "");
}

TEST(HexTest, RoundTripAndErrors) {
  EXPECT_EQ(HexEncode("\x01\xab"), "01ab");
  EXPECT_EQ(HexDecode("01AB").value(), "\x01\xab");
  EXPECT_EQ(HexDecode("0g").error().text(), "encoding/hex: invalid byte: U+0067 'g'");
  EXPECT_EQ(HexDecode("abc").error().text(), "encoding/hex: odd length hex string");
  EXPECT_EQ(HexDecode("ab z").error().text(), "encoding/hex: invalid byte: U+0020 ' '");
}

}  // namespace
}  // namespace av::base
