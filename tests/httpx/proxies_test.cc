#include "httpx/proxies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace av::httpx {
namespace {

std::vector<std::string> Texts(const PrefixList& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.String());
  return out;
}

TEST(ParseTrustedProxies, Accepted) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
  } cases[] = {
      {{"10.1.2.3"}, {"10.1.2.3/32"}},
      {{"::ffff:10.1.2.3"}, {"10.1.2.3/32"}},
      {{"fe80::1%eth0"}, {"fe80::1/128"}},
      {{" 10.1.2.3/8 ", "2001:db8::1/32"}, {"10.0.0.0/8", "2001:db8::/32"}},
      {{"none"}, {}},
      {{" NoNe "}, {}},
      {{"", "  "}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto r = ParseTrustedProxies(c.in);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(Texts(*r), c.want);
  }
}

TEST(ParseTrustedProxies, Refused) {
  struct Case {
    std::vector<std::string> in;
    const char* err;
  } cases[] = {
      {{"none", "10.0.0.1"}, "trusted proxies: \"none\" cannot be combined with other entries"},
      {{"10.0.0.1", "NONE"}, "trusted proxies: \"none\" cannot be combined with other entries"},
      {{"none", ""}, "trusted proxies: \"none\" cannot be combined with other entries"},
      {{" proxy.internal "},
       "trusted proxies: \"proxy.internal\" is not an IP address or CIDR: "
       "ParseAddr(\"proxy.internal\"): unexpected character (at \"proxy.internal\")"},
      {{"10.0.0.0/33"},
       "trusted proxies: \"10.0.0.0/33\" is not a CIDR: "
       "netip.ParsePrefix(\"10.0.0.0/33\"): prefix length out of range"},
      {{"10.0.0.1", "bad/8"},
       "trusted proxies: \"bad/8\" is not a CIDR: "
       "netip.ParsePrefix(\"bad/8\"): ParseAddr(\"bad\"): unable to parse IP"},
  };
  for (const auto& c : cases) {
    auto r = ParseTrustedProxies(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.err);
  }
}

TEST(TrustedProxies, StartsWithDefaultsAndIsReplacedWhole) {
  std::vector<std::string> defaults = {"127.0.0.0/8",   "::1/128",        "10.0.0.0/8",
                                       "172.16.0.0/12", "192.168.0.0/16", "fc00::/7"};
  EXPECT_EQ(DefaultTrustedProxies(), defaults);
  auto initial = TrustedProxies();
  EXPECT_EQ(Texts(*initial), defaults);

  SetTrustedProxies(*ParseTrustedProxies({"203.0.113.7"}));
  EXPECT_EQ(Texts(*TrustedProxies()), std::vector<std::string>{"203.0.113.7/32"});
  EXPECT_EQ(Texts(*initial), defaults);  // a reader's list never changes under it

  SetTrustedProxies(*ParseTrustedProxies(DefaultTrustedProxies()));
  EXPECT_EQ(Texts(*TrustedProxies()), defaults);
}

}  // namespace
}  // namespace av::httpx
