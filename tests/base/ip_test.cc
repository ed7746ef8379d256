/*
 * Tests the IP address and prefix parsers through tables run in loops: accepted inputs must print
 * back in canonical form with the right bit length, refused inputs must give exactly the stated
 * error text, addresses must classify as loopback, unspecified, private or link-local, and
 * prefixes must mask host bits, bound their length and test containment per address family.
 */
#include "base/ip.h"

#include <gtest/gtest.h>

namespace av::base {
namespace {

TEST(ParseAddr, AcceptsCanonicalAndLongForms) {
  struct Case {
    const char* in;
    const char* out;
    // Expected BitLen: 32 for dotted IPv4, 128 for every IPv6 form, including one with an IPv4
    // tail or a zone.
    int bits;
  } cases[] = {
      {"10.1.2.3", "10.1.2.3", 32},
      {"0.0.0.0", "0.0.0.0", 32},
      {"255.255.255.255", "255.255.255.255", 32},
      {"::", "::", 128},
      {"::1", "::1", 128},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", 128},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1", 128},  // longest zero run shortened
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3", 128},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4", 128},     // first of two equal runs
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0", 128},  // a single zero group stays
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1", 128},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221", 128},
      {"fe80::1%eth0", "fe80::1%eth0", 128},
  };
  for (const auto& c : cases) {
    auto a = ParseAddr(c.in);
    // ASSERT ends this case on a failed parse before a-> is used; the error text is streamed only
    // then.
    ASSERT_TRUE(a.has_value()) << c.in << ": " << a.error().text();
    EXPECT_EQ(a->String(), c.out) << c.in;
    EXPECT_EQ(a->BitLen(), c.bits) << c.in;
  }
}

TEST(ParseAddr, RefusesLooseFormsWithTheirReason) {
  struct Case {
    const char* in;
    // The whole error text: the call with its quoted input, the reason, and for some reasons the
    // unread rest as (at "..."), e.g. "1..2.3" stops with ".2.3" left.
    const char* err;
  } cases[] = {
      {"", R"(ParseAddr(""): unable to parse IP)"},
      {"example.com", R"(ParseAddr("example.com"): unexpected character (at "example.com"))"},
      {"localhost", R"(ParseAddr("localhost"): unable to parse IP)"},
      {"1.2.3", R"(ParseAddr("1.2.3"): IPv4 address too short)"},
      {"1.2.3.4.5", R"(ParseAddr("1.2.3.4.5"): IPv4 address too long)"},
      {"10.0.0.256", R"(ParseAddr("10.0.0.256"): IPv4 field has value >255)"},
      {"10.0.0.01", R"(ParseAddr("10.0.0.01"): IPv4 field has octet with leading zero)"},
      {"1..2.3", R"(ParseAddr("1..2.3"): IPv4 field must have at least one digit (at ".2.3"))"},
      {"%eth0", R"(ParseAddr("%eth0"): missing IPv6 address)"},
      {"fe80::1%", R"(ParseAddr("fe80::1%"): zone must be a non-empty string)"},
      {"1::2::3", R"(ParseAddr("1::2::3"): multiple :: in address (at ":3"))"},
      {"1:2:3", R"(ParseAddr("1:2:3"): address string too short)"},
      {"12345::",
       R"(ParseAddr("12345::"): each colon-separated field must have at most 4 hex digits (at "12345::"))"},
      {"1:2:3:4:5:6:7:8:9",
       R"(ParseAddr("1:2:3:4:5:6:7:8:9"): trailing garbage after address (at "9"))"},
      {"1:2:3:4::5:6:7:8",
       R"(ParseAddr("1:2:3:4::5:6:7:8"): the :: must expand to at least one field of zeros)"},
      {"1.2.3.4:80", R"(ParseAddr("1.2.3.4:80"): unexpected character (at ":80"))"},
      {"1:2::3.4.5.6.7", R"(ParseAddr("1:2::3.4.5.6.7"): IPv4 address too long)"},
  };
  for (const auto& c : cases) {
    auto a = ParseAddr(c.in);
    // The streamed message is evaluated only when the assertion fails, that is when a holds a
    // value, so a->String() is valid there.
    ASSERT_FALSE(a.has_value()) << c.in << " parsed as " << a->String();
    EXPECT_EQ(a.error().text(), c.err);
  }
}

TEST(IPAddr, UnmapAndClassify) {
  IPAddr mapped = *ParseAddr("::ffff:10.1.2.3");
  EXPECT_TRUE(mapped.Is6());
  EXPECT_TRUE(mapped.Is4In6());
  // Unmap drops the ::ffff: prefix and yields an address equal to the plain IPv4 parse.
  EXPECT_EQ(mapped.Unmap(), *ParseAddr("10.1.2.3"));
  EXPECT_TRUE(mapped.IsPrivate());  // classified as its IPv4 address

  struct Case {
    const char* in;
    bool loopback, unspecified, priv, link_local;
  } cases[] = {
      {"127.255.0.1", true, false, false, false}, {"::1", true, false, false, false},
      {"0.0.0.0", false, true, false, false},     {"::", false, true, false, false},
      {"10.255.0.1", false, false, true, false},  {"172.31.255.255", false, false, true, false},
      {"172.32.0.1", false, false, false, false}, {"192.168.4.4", false, false, true, false},
      {"fd12::1", false, false, true, false},     {"fe00::1", false, false, false, false},
      {"169.254.1.1", false, false, false, true}, {"fe80::1%lo", false, false, false, true},
      {"febf::1", false, false, false, true},     {"fec0::1", false, false, false, false},
      {"8.8.8.8", false, false, false, false},    {"::ffff:127.0.0.1", true, false, false, false},
  };
  for (const auto& c : cases) {
    IPAddr a = *ParseAddr(c.in);
    EXPECT_EQ(a.IsLoopback(), c.loopback) << c.in;
    EXPECT_EQ(a.IsUnspecified(), c.unspecified) << c.in;
    EXPECT_EQ(a.IsPrivate(), c.priv) << c.in;
    EXPECT_EQ(a.IsLinkLocalUnicast(), c.link_local) << c.in;
  }
}

TEST(ParsePrefix, MasksAndChecksLength) {
  IPPrefix p = *ParsePrefix("10.1.2.3/8");
  EXPECT_EQ(p.String(), "10.1.2.3/8");  // host bits kept until masked
  EXPECT_EQ(p.Masked().String(), "10.0.0.0/8");
  // Under /33 only the first bit of the third group survives: ffff keeps its top bit, giving 8000,
  // and every later group becomes zero.
  EXPECT_EQ(ParsePrefix("2001:db8:ffff::1/33")->Masked().String(), "2001:db8:8000::/33");
  // The second byte 31 is 0001 1111; /12 keeps its top four bits, 0001, so the byte becomes 16.
  EXPECT_EQ(ParsePrefix("172.31.9.9/12")->Masked().String(), "172.16.0.0/12");
  EXPECT_EQ(ParsePrefix("0.0.0.0/0")->bits(), 0);
  // /104 covers the 96 bits of ::ffff: plus the byte 10, and the remaining bits are already zero,
  // so masking changes nothing.
  EXPECT_EQ(ParsePrefix("::ffff:10.0.0.0/104")->Masked().String(), "::ffff:10.0.0.0/104");

  IPPrefix ten = *ParsePrefix("10.0.0.0/8");
  EXPECT_TRUE(ten.Contains(*ParseAddr("10.200.1.1")));
  EXPECT_FALSE(ten.Contains(*ParseAddr("11.0.0.1")));
  EXPECT_FALSE(ten.Contains(*ParseAddr("::ffff:10.0.0.1")));  // other family

  // Prefix errors carry their own netip.ParsePrefix prefix, and a bad address part nests the full
  // ParseAddr error inside it, as the last row shows.
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"10.0.0.0", R"(netip.ParsePrefix("10.0.0.0"): no '/')"},
      {"10.0.0.0/33", R"(netip.ParsePrefix("10.0.0.0/33"): prefix length out of range)"},
      {"::/129", R"(netip.ParsePrefix("::/129"): prefix length out of range)"},
      {"10.0.0.0/1000", R"(netip.ParsePrefix("10.0.0.0/1000"): prefix length out of range)"},
      {"10.0.0.0/08", R"(netip.ParsePrefix("10.0.0.0/08"): bad bits after slash: "08")"},
      {"10.0.0.0/+8", R"(netip.ParsePrefix("10.0.0.0/+8"): bad bits after slash: "+8")"},
      {"10.0.0.0/", R"(netip.ParsePrefix("10.0.0.0/"): bad bits after slash: "")"},
      {"fe80::1%eth0/64",
       R"(netip.ParsePrefix("fe80::1%eth0/64"): IPv6 zones cannot be present in a prefix)"},
      {"host/8", R"(netip.ParsePrefix("host/8"): ParseAddr("host"): unable to parse IP)"},
  };
  for (const auto& c : cases) {
    auto r = ParsePrefix(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().text(), c.err);
  }
}

}  // namespace
}  // namespace av::base
