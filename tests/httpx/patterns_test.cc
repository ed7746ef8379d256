#include "httpx/patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace httpx {
namespace {

// The leftmost match of `re` in `text`, or "<none>".
std::string FirstMatch(const RE2& re, const std::string& text) {
  re2::StringPiece m;
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, &m, 1)) return "<none>";
  return std::string(m);
}

TEST(Patterns, MatchWholeAndRefuseParts) {
  struct Case {
    const RE2& re;
    std::string text;
    std::string want;
  } cases[] = {
      {ssnPattern(), "ssn 123-45-6789.", "123-45-6789"},
      {ssnPattern(), "ref 1123-45-67890", "<none>"},  // inside a longer run of digits
      {ssnPattern(), "123-45-6789x", "<none>"},
      {ssnPattern(), "123 45 6789", "<none>"},
      {cardPattern(), "card: 4111 1111 1111 1111.", "4111 1111 1111 1111"},
      {cardPattern(), "4111-1111-1111-1111", "4111-1111-1111-1111"},
      {cardPattern(), "4111111111111111", "4111111111111111"},
      {cardPattern(), "order 123456789012", "<none>"},     // 12 digits
      {cardPattern(), "x12345678901234567890", "<none>"},  // not standing as a word
      {emailPattern(), "write to <Ops.Team+x@mail.example.com>, now",
       "Ops.Team+x@mail.example.com"},
      {emailPattern(), "ops@localhost", "<none>"},
      {emailPattern(), "a@b.c", "a@b.c"},
      {emailPattern(), "\"a\"@b.c", "<none>"},
      {urlPattern(), "see HTTPS://Example.com/x?y=1 now", "HTTPS://Example.com/x?y=1"},
      {urlPattern(), "visit WWW.example.com/a, then", "WWW.example.com/a,"},
      {urlPattern(), "git+ssh://host/repo", "git+ssh://host/repo"},
      {urlPattern(), "xwww.example.com", "<none>"},
      {urlPattern(), "example.com/path", "<none>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstMatch(c.re, c.text), c.want) << c.re.pattern() << " on " << c.text;
  }
}

}  // namespace
}  // namespace httpx
