/*
 * Tests the egress allowlist parser, the hostname helpers it relies on, the fixed address tables
 * and the two fetch profiles. ParseAllowlist turns text entries into a set of normalized hostnames
 * and a list of masked prefixes, or fails on the first bad entry with one message. The special
 * tables and profiles are pinned value by value, so any reordering or resizing of them shows up
 * here.
 */
#include "egress/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "egress/profiles.h"
#include "media/rules.h"

namespace av::egress {
namespace {

// Keeps the list's order and duplicates, so a comparison checks both.
std::vector<std::string> Texts(const std::vector<base::IPPrefix>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.String());
  return out;
}

TEST(ParseAllowlist, Accepted) {
  auto list = ParseAllowlist({" Media-Cache.Internal. ", "localhost", "my_host.internal",
                              "cdn.123abc", "10.1.2.3/8", "::ffff:10.0.0.1", "fe80::/10",
                              "10.0.0.0/8", "", "2001:DB8::1"});
  ASSERT_TRUE(list.has_value()) << list.error().text();
  EXPECT_EQ(list->hosts, (std::set<std::string>{"media-cache.internal", "localhost",
                                                "my_host.internal", "cdn.123abc"}));
  EXPECT_EQ(Texts(list->prefixes),
            (std::vector<std::string>{"10.0.0.0/8", "10.0.0.1/32", "fe80::/10", "10.0.0.0/8",
                                      "2001:db8::1/128"}));
  EXPECT_FALSE(list->Empty());

  // Blank or whitespace-only entries are skipped rather than refused, so a list of only those
  // parses as Empty.
  for (const std::vector<std::string>& empty :
       {std::vector<std::string>{}, std::vector<std::string>{"", "  ", "\t"}}) {
    auto r = ParseAllowlist(empty);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->Empty());
  }
  // A single hostname or a single address is enough to make the list non-empty.
  EXPECT_FALSE(ParseAllowlist({"a.example"})->Empty());
  EXPECT_FALSE(ParseAllowlist({"10.0.0.1"})->Empty());
}

TEST(ParseAllowlist, Refused) {
  const std::string label63(63, 'a');
  // Three 63-character labels, a 62-character one and three dots give 254 characters.
  const std::string host254 = label63 + "." + label63 + "." + label63 + "." + std::string(62, 'a');
  ASSERT_EQ(host254.size(), 254u);
  const std::string host253 = host254.substr(1);
  // One character shorter, 253, is accepted, so 254 is the first refused length.
  ASSERT_TRUE(ParseAllowlist({host253}).has_value());

  struct Case {
    std::vector<std::string> in;
    std::string err;
  } cases[] = {
      {{"0.0.0.0/0"}, "egress: allowlist entry \"0.0.0.0/0\" would allow every address"},
      {{" ::/0"}, "egress: allowlist entry \" ::/0\" would allow every address"},
      {{"FE80::1%Eth0"}, "egress: allowlist entry \"FE80::1%Eth0\" must not carry an IPv6 zone"},
      {{"ok.example", "1.2.3"},
       "egress: allowlist entry \"1.2.3\" is not an IP, a CIDR prefix or a hostname"},
      {{"10.0.0.256"},
       "egress: allowlist entry \"10.0.0.256\" is not an IP, a CIDR prefix or a hostname"},
      {{"CDN.0x1F"},
       "egress: allowlist entry \"CDN.0x1F\" is not an IP, a CIDR prefix or a hostname"},
      {{"cdn.0x"}, "egress: allowlist entry \"cdn.0x\" is not an IP, a CIDR prefix or a hostname"},
      {{"-bad.example"},
       "egress: allowlist entry \"-bad.example\" is not an IP, a CIDR prefix or a hostname"},
      {{"bad-.example"},
       "egress: allowlist entry \"bad-.example\" is not an IP, a CIDR prefix or a hostname"},
      {{"a..example"},
       "egress: allowlist entry \"a..example\" is not an IP, a CIDR prefix or a hostname"},
      {{label63 + "a.example"},
       "egress: allowlist entry \"" + label63 +
           "a.example\" is not an IP, a CIDR prefix or a hostname"},
      {{host254},
       "egress: allowlist entry \"" + host254 + "\" is not an IP, a CIDR prefix or a hostname"},
      {{"bücher.example"},
       "egress: allowlist entry \"bücher.example\" is not an IP, a CIDR prefix or a hostname"},
      {{"10.0.0.0/33"},
       "egress: allowlist entry \"10.0.0.0/33\" is not an IP, a CIDR prefix or a hostname"},
      {{"fe80::1%eth0/64"},
       "egress: allowlist entry \"fe80::1%eth0/64\" is not an IP, a CIDR prefix or a hostname"},
      {{"a\tb"}, "egress: allowlist entry \"a\\tb\" is not an IP, a CIDR prefix or a hostname"},
  };
  // The failing entry is last in each case; in the "ok.example" case a valid earlier entry does
  // not keep the call from failing.
  for (const auto& c : cases) {
    auto r = ParseAllowlist(c.in);
    ASSERT_FALSE(r.has_value()) << c.in.back();
    // Messages quote the entry as given, leading space and case included, with a tab shown as
    // "\t".
    EXPECT_EQ(r.error().text(), c.err);
  }
}

TEST(HostTests, EndsInNumberAndValidHostname) {
  struct Case {
    const char* host;
    bool ends_in_number;
    bool valid;
  } cases[] = {
      {"1.2.3", true, true},    {"cdn.0x1f", true, true},     {"cdn.0X", true, false},
      {"cdn.0xg", false, true}, {"cdn.123abc", false, true},  {"host.", false, false},
      {"", false, false},       {"a_b.example", false, true}, {"A.example", false, false},
      {"x.-a", false, false},   {"42", true, true},
  };
  // Per the cases, a last label of digits or of "0x" plus hex digits counts as a number ("0X"
  // alone too, "0xg" not); ValidHostname refuses capitals, a trailing dot, an empty name and
  // labels that start with a hyphen, but allows underscores.
  for (const auto& c : cases) {
    EXPECT_EQ(EndsInNumber(c.host), c.ends_in_number) << c.host;
    EXPECT_EQ(ValidHostname(c.host), c.valid) << c.host;
  }
  // An empty input passes; otherwise each character must be in the set.
  EXPECT_TRUE(AllIn("", "abc"));
  EXPECT_TRUE(AllIn("cab", "abc"));
  EXPECT_FALSE(AllIn("abcd", "abc"));
}

TEST(SpecialTables, HoldTheFixedRangesInOrder) {
  std::vector<std::string> metadata;
  for (const auto& a : MetadataAddrs()) metadata.push_back(a.String());
  EXPECT_EQ(metadata, (std::vector<std::string>{"169.254.169.254", "fd00:ec2::254",
                                                "100.100.100.200", "168.63.129.16"}));
  // Checked by position, so inserting or reordering a range moves these indexes.
  ASSERT_EQ(SpecialRanges().size(), 15u);
  EXPECT_EQ(SpecialRanges().front().prefix.String(), "0.0.0.0/8");
  EXPECT_EQ(SpecialRanges()[1].description, "a carrier-grade NAT address");
  EXPECT_EQ(SpecialRanges()[8].prefix.String(), "::/96");
  EXPECT_EQ(SpecialRanges()[8].description, "an IPv4-compatible IPv6 address");
  EXPECT_EQ(SpecialRanges().back().prefix.String(), "fec0::/10");
  EXPECT_EQ(SpecialRanges().back().description, "a site-local address");
  for (const auto& r : SpecialRanges()) {
    // Every range is stored already masked, so no host bits are set.
    EXPECT_EQ(r.prefix, r.prefix.Masked()) << r.prefix.String();
  }
  EXPECT_EQ(Nat64Prefix().String(), "64:ff9b::/96");
  EXPECT_EQ(SixToFourPrefix().String(), "2002::/16");
  EXPECT_EQ(BroadcastAddr().String(), "255.255.255.255");
}

TEST(FetchProfiles, TakeTheLargestMediaSize) {
  EXPECT_EQ(MediaFetch().name, "media_fetch");
  EXPECT_EQ(MediaFetch().methods, std::vector<std::string>{"GET"});
  EXPECT_EQ(MediaFetch().total_timeout, 300'000'000'000);
  EXPECT_EQ(MediaSourceDownload().name, "media_source_download");
  EXPECT_EQ(MediaSourceDownload().methods, (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(MediaSourceDownload().total_timeout, 600'000'000'000);
  // Both profiles share the size cap, which is 4294967296 bytes and equal to
  // media::MaxMediaBytes(), plus the connect timeout and the redirect limit.
  for (const FetchProfile* p : {&MediaFetch(), &MediaSourceDownload()}) {
    EXPECT_EQ(p->max_bytes, 4294967296);
    EXPECT_EQ(p->max_bytes, media::MaxMediaBytes());
    EXPECT_EQ(p->connect_timeout, 5'000'000'000);
    EXPECT_EQ(p->max_redirects, 3);
  }
}

}  // namespace
}  // namespace av::egress
