#include "base/mail.h"

#include <gtest/gtest.h>

namespace av::base {
namespace {

TEST(ParseMailAddress, Accepted) {
  struct Case {
    const char* in;
    const char* name;
    const char* address;
  } cases[] = {
      {"ops@example.com", "", "ops@example.com"},
      {"  ops@mail.example.com  ", "", "ops@mail.example.com"},
      {"Ops Team <ops@example.com>", "Ops Team", "ops@example.com"},
      {"\"Ops, Team\" <ops@example.com>", "Ops, Team", "ops@example.com"},
      {"<noreply@example.com>", "", "noreply@example.com"},
      {"ops@example.com (Ops Team)", "Ops Team", "ops@example.com"},
      {"\"first last\"@example.com", "", "first last@example.com"},
      {"ops@[192.0.2.1]", "", "ops@[192.0.2.1]"},
      {"J. Doe <j@example.com>", "J. Doe", "j@example.com"},
      {"Support: help@example.com;", "", "help@example.com"},  // a group of one
      {"Équipe <équipe@exemple.fr>", "Équipe", "équipe@exemple.fr"},
  };
  for (const auto& c : cases) {
    auto a = ParseMailAddress(c.in);
    ASSERT_TRUE(a.has_value()) << c.in << ": " << a.error().text();
    EXPECT_EQ(a->name, c.name) << c.in;
    EXPECT_EQ(a->address, c.address) << c.in;
  }
}

TEST(ParseMailAddress, Refused) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"", "mail: no address"},
      {"   ", "mail: no address"},
      {"example.com", "mail: missing @ in addr-spec"},
      {"Ops Team", "mail: no angle-addr"},
      {"Ops <ops@example.com", "mail: unclosed angle-addr"},
      {"Ops <ops>", "mail: missing @ in addr-spec"},
      {"a@b.example, c@d.example", "mail: expected single address, got \", c@d.example\""},
      {"<ops@", "mail: no domain in addr-spec"},
      {"<ops@>", "mail: invalid string"},
      {"<ops@exa..mple.com>", "mail: double dot in atom"},
      {"<ops@[300.1.1.1]>", "mail: invalid IP address in domain-literal: \"300.1.1.1\""},
      {"Team: ;", "mail: empty group"},
      {"Team: a@b.example, c@d.example;", "mail: group with multiple addresses"},
      {"\"unclosed <a@b.example>", "mail: missing word in phrase: mail: unclosed quoted-string"},
  };
  for (const auto& c : cases) {
    auto a = ParseMailAddress(c.in);
    ASSERT_FALSE(a.has_value()) << c.in << " parsed as " << a->address;
    EXPECT_EQ(a.error().text(), c.err) << c.in;
  }
}

}  // namespace
}  // namespace av::base
