/*
 * Checks that wrapping an error prefixes its text while keeping its kinds and attached detail,
 * that one error can carry several kinds, that kinds match by object identity rather than text,
 * and that rewriting replaces the text but keeps the kinds.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace av::base {
namespace {

// Two distinct kind objects; Is compares by their addresses, so the texts only matter where an
// error takes its text from a kind.
const ErrorKind kFirst{"first kind"};
const ErrorKind kSecond{"second kind"};

struct Detail {
  int row;
};

TEST(ErrorTest, WrapKeepsKindsAndDetails) {
  Error inner = Error::WithDetail("row 7 broken", Detail{7});
  inner.AddKind(kFirst);
  Error outer = inner.Wrap("audit").Wrap("verify");
  EXPECT_EQ(outer.text(), "verify: audit: row 7 broken");
  EXPECT_TRUE(outer.Is(kFirst));
  EXPECT_FALSE(outer.Is(kSecond));
  ASSERT_NE(outer.As<Detail>(), nullptr);
  EXPECT_EQ(outer.As<Detail>()->row, 7);
  EXPECT_EQ(outer.As<int>(), nullptr);
}

TEST(ErrorTest, OneErrorMayMatchTwoKinds) {
  Error e = Error::WithKind("unknown key", kFirst);
  e.AddKind(kSecond);
  EXPECT_TRUE(e.Is(kFirst));
  EXPECT_TRUE(e.Is(kSecond));
}

TEST(ErrorTest, SentinelTextAndIdentityByAddress) {
  // Same text as kFirst but a different object, so it must not match; an error built from plain
  // text carries no kind at all.
  const ErrorKind lookalike{"first kind"};
  Error e = Error::Of(kFirst);
  EXPECT_EQ(e.text(), "first kind");
  EXPECT_TRUE(e.Is(kFirst));
  EXPECT_FALSE(e.Is(lookalike));
  EXPECT_FALSE(Error("first kind").Is(kFirst));
}

TEST(ErrorTest, RewriteKeepsKinds) {
  Error e = Error::Of(kFirst).Rewrite("number \"1e400\": out of range");
  EXPECT_EQ(e.text(), "number \"1e400\": out of range");
  EXPECT_TRUE(e.Is(kFirst));
}

}  // namespace
}  // namespace av::base
