#include "httpx/patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace av::httpx {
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
      {SSNPattern(), "ssn 123-45-6789.", "123-45-6789"},
      {SSNPattern(), "ref 1123-45-67890", "<none>"},  // inside a longer run of digits
      {SSNPattern(), "123-45-6789x", "<none>"},
      {SSNPattern(), "123 45 6789", "<none>"},
      {CardPattern(), "card: 4111 1111 1111 1111.", "4111 1111 1111 1111"},
      {CardPattern(), "4111-1111-1111-1111", "4111-1111-1111-1111"},
      {CardPattern(), "4111111111111111", "4111111111111111"},
      {CardPattern(), "order 123456789012", "<none>"},     // 12 digits
      {CardPattern(), "x12345678901234567890", "<none>"},  // not standing as a word
      {EmailPattern(), "write to <Ops.Team+x@mail.example.com>, now",
       "Ops.Team+x@mail.example.com"},
      {EmailPattern(), "ops@localhost", "<none>"},
      {EmailPattern(), "a@b.c", "a@b.c"},
      {EmailPattern(), "\"a\"@b.c", "<none>"},
      {URLPattern(), "see HTTPS://Example.com/x?y=1 now", "HTTPS://Example.com/x?y=1"},
      {URLPattern(), "visit WWW.example.com/a, then", "WWW.example.com/a,"},
      {URLPattern(), "git+ssh://host/repo", "git+ssh://host/repo"},
      {URLPattern(), "xwww.example.com", "<none>"},
      {URLPattern(), "example.com/path", "<none>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstMatch(c.re, c.text), c.want) << c.re.pattern() << " on " << c.text;
  }
}

}  // namespace
}  // namespace av::httpx
