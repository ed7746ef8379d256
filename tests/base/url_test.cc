#include "base/url.h"

#include <gtest/gtest.h>

namespace av::base {
namespace {

TEST(ParseURL, SplitsParts) {
  auto u = ParseURL("HTTPS://user:p%40ss@API.Example.com:8443/a%20b/c?x=1&y=%zz#frag%21");
  ASSERT_TRUE(u.has_value()) << u.error().text();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->has_user);
  EXPECT_EQ(u->user, "user");
  EXPECT_EQ(u->password, "p@ss");
  EXPECT_EQ(u->host, "API.Example.com:8443");
  EXPECT_EQ(u->Hostname(), "API.Example.com");
  EXPECT_EQ(u->Port(), "8443");
  EXPECT_EQ(u->path, "/a b/c");
  EXPECT_EQ(u->raw_query, "x=1&y=%zz");  // the query is kept raw
  EXPECT_EQ(u->fragment, "frag!");
}

TEST(ParseURL, HostForms) {
  struct Case {
    const char* in;
    const char* host;
    const char* hostname;
    bool has_user;
  } cases[] = {
      {"https://[::1]:443/api", "[::1]:443", "::1", false},
      {"https://[fe80::1%25en0]/", "[fe80::1%en0]", "fe80::1%en0", false},
      {"https://example.com./", "example.com.", "example.com.", false},
      {"https://@example.com", "example.com", "example.com", true},  // empty user info
      {"https://example.com:/x", "example.com:", "example.com", false},
      {"https:///path", "", "", false},
      {"//cdn.example.com/x", "cdn.example.com", "cdn.example.com", false},
      {"https://bücher.example", "bücher.example", "bücher.example", false},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u.has_value()) << c.in << ": " << u.error().text();
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u->has_user, c.has_user) << c.in;
  }
}

TEST(ParseURL, NoHostForms) {
  // Opaque and relative forms parse but carry no host, which callers refuse as not absolute.
  auto opaque = ParseURL("https:example.com");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->host, "");
  EXPECT_EQ(opaque->opaque, "example.com");
  auto bare = ParseURL("example.com/api");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->scheme, "");
  EXPECT_EQ(bare->host, "");
  EXPECT_EQ(bare->path, "example.com/api");
  auto q = ParseURL("https://a.example/?");
  ASSERT_TRUE(q.has_value());
  EXPECT_TRUE(q->force_query);
  EXPECT_EQ(q->raw_query, "");
}

TEST(ParseURL, Failures) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {"1.2.3.4:80/x", R"(parse "1.2.3.4:80/x": first path segment in URL cannot contain colon)"},
      {"https://[::1/x", R"(parse "https://[::1/x": missing ']' in host)"},
      {"https://host:80a/", R"(parse "https://host:80a/": invalid port ":80a" after host)"},
      {"https://ho st/", R"(parse "https://ho st/": invalid character " " in host name)"},
      {"https://ho%41st/", R"(parse "https://ho%41st/": invalid URL escape "%41")"},
      {"https://a.example/%zz", R"(parse "https://a.example/%zz": invalid URL escape "%zz")"},
      {"https://a.example/x#%2", R"(parse "https://a.example/x#%2": invalid URL escape "%2")"},
      {"https://a b@c/", R"(parse "https://a b@c/": net/url: invalid userinfo)"},
      {"https://a.example/\n",
       R"(parse "https://a.example/\n": net/url: invalid control character in URL)"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_FALSE(u.has_value()) << c.in;
    EXPECT_EQ(u.error().text(), c.err);
  }
}

TEST(SplitHostPort, Forms) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
    const char* err;
  } cases[] = {
      {"smtp.example.com:587", "smtp.example.com", "587", nullptr},
      {"[::1]:25", "::1", "25", nullptr},
      {":25", "", "25", nullptr},
      {"smtp.example.com", nullptr, nullptr, "address smtp.example.com: missing port in address"},
      {"::1:25", nullptr, nullptr, "address ::1:25: too many colons in address"},
      {"[::1]", nullptr, nullptr, "address [::1]: missing port in address"},
      {"[::1:25", nullptr, nullptr, "address [::1:25: missing ']' in address"},
      {"a]:25", nullptr, nullptr, "address a]:25: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    auto r = SplitHostPort(c.in);
    if (c.err == nullptr) {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().text();
      EXPECT_EQ(r->host, c.host);
      EXPECT_EQ(r->port, c.port);
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

}  // namespace
}  // namespace av::base
