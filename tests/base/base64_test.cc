#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace av::base {
namespace {

// RFC 4648 section 10 vectors, both ways.
TEST(Base64Test, RFC4648Vectors) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    auto got = Base64Decode(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.bytes) << c.text;
  }
}

// Every byte value survives, and the two alphabet characters past 0-9 are + and /.
TEST(Base64Test, AllBytesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const std::string text = Base64Encode(all);
  EXPECT_NE(text.find('+'), std::string::npos);
  EXPECT_NE(text.find('/'), std::string::npos);
  auto back = Base64Decode(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
  EXPECT_EQ(Base64Encode(std::string("\xfb\xff", 2)), "+/8=");
}

// Strict decoding: one accepted text per byte string, so a changed character can never
// decode to the same bytes, and no other dialect slips through.
TEST(Base64Test, RefusesNonStandardText) {
  struct Case {
    const char* name;
    std::string text;
    size_t at;  // offending input byte in the error
  } cases[] = {
      {"url-safe minus", "-_8=", 0},
      {"url-safe underscore", "+_8=", 1},
      {"unpadded, one byte", "Zg", 2},
      {"unpadded, two bytes", "Zm8", 3},
      {"single padding char where two are due", "Zg=", 2},
      {"padding in the middle", "Zg==Zm9v", 2},
      {"padding before data in group", "Z=9v", 1},
      {"three padding chars", "Z===", 1},
      {"line break inside", "Zm9v\nYmFy", 4},
      {"carriage return inside", "Zm9v\r\nYmFy", 4},
      {"trailing newline", "Zm9v\n", 4},
      {"blank inside", "Zm9v YmFy", 4},
      {"non-zero bits under one-byte padding", "Zh==", 1},
      {"non-zero bits under two-byte padding", "Zm9=", 2},
      {"non-ASCII byte", "Zm9\xc3", 3},
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.text);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text(), "illegal base64 data at input byte " + std::to_string(c.at))
        << c.name;
  }
}

}  // namespace
}  // namespace av::base
