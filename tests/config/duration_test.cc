/*
 * Checks ParseDuration, which reads text such as "1h30m" into a signed nanosecond count and
 * returns an error text when it cannot. The kSecond-style constants are nanosecond counts, as
 * "7ns" giving 7 shows.
 */
#include "config/duration.h"

#include <gtest/gtest.h>

#include "config/config.h"

namespace av::config {
namespace {

TEST(ParseDurationTest, Accepted) {
  // The last two rows hit the int64 limits exactly: 2562047h47m16.854775807s is
  // 9223372036854775807 ns. The negated form may go one nanosecond further because the sign covers
  // the whole sum.
  const std::pair<const char*, int64_t> cases[] = {
      {"0", 0},
      {"-0", 0},
      {"90s", 90 * kSecond},
      {"1h30m", 90 * kMinute},
      {"250ms", 250 * kMillisecond},
      {"1.5h", 90 * kMinute},
      {".5s", 500 * kMillisecond},
      {"1.s", kSecond},
      {"-1m30s", -90 * kSecond},
      {"+15s", 15 * kSecond},
      {"2us", 2 * kMicrosecond},
      {"2\u00b5s", 2 * kMicrosecond},
      {"2\u03bcs", 2 * kMicrosecond},
      {"7ns", 7},
      {"1h1m1s1ms1us1ns", kHour + kMinute + kSecond + kMillisecond + kMicrosecond + 1},
      {"0.000000001s", 1},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"-2562047h47m16.854775808s", INT64_MIN},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseDuration(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().text();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(ParseDurationTest, Refused) {
  // The unknown-unit text is whatever follows the number up to the next digit, so a space or a
  // sign joins the unit, as " s" and "h-" show.
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid duration"},
      {"60", "missing unit in duration"},
      {"1h30", "missing unit in duration"},
      {"1d", "unknown unit \"d\" in duration"},
      {"5 s", "unknown unit \" s\" in duration"},
      {"s", "invalid duration"},
      {".s", "invalid duration"},
      {"-", "invalid duration"},
      {"1h-1m", "unknown unit \"h-\" in duration"},
      {"2562047h47m16.854775808s", "invalid duration"},
      {"9223372036854775808ns", "invalid duration"},
      {"99999999999999999999h", "invalid duration"},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseDuration(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().text(), want) << text;
  }
}

}  // namespace
}  // namespace av::config
