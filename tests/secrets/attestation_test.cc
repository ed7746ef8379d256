/*
 * Tests how attestation keys are built: Ed25519 keys from 32-byte seeds, parsing of the
 * "id:hexseed" list, the keyring's choice of active key, the public-key map it hands out, and the
 * development key derived from the master secret. ParseAttestationKeys and AttestationKeys are
 * called directly, and NewKeyring is checked to report the same results through a KeyringOptions
 * value. Expected outputs are fixed strings, so any change to parsing, error wording or derivation
 * shows up here.
 */
#include "secrets/attestation.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "secrets/keyring.h"

namespace av::secrets {
namespace {

// Calls value() on the result, so it is only meant for hex literals in this file that are known to
// decode.
std::string Unhex(std::string_view hex) { return base::HexDecode(hex).value(); }

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// 32 repetitions of a two-digit pair make 64 hex digits, which is the 32-byte seed length the
// parser requires.
const std::string kSeed1 = Repeat("01", 32);
const std::string kSeed2 = Repeat("02", 32);

// RFC 8032 section 7.1, TEST 1: the public key generated from the secret key (seed).
TEST(Ed25519Test, RFC8032Test1) {
  auto key =
      Ed25519FromSeed(Unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  ASSERT_TRUE(key.has_value()) << key.error().text();
  // The 64 bytes are the seed followed by the public half, as the two checks below split them at
  // offset 32.
  ASSERT_EQ(key->size(), 64u);
  EXPECT_EQ(base::HexEncode(key->view().substr(32)),  // public half only
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_TRUE(key->view().substr(0, 32) ==
              Unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"))
      << "private key must start with the seed";
  // The id is the first 12 hex digits of SHA-256 of the public key.
  EXPECT_EQ(AttestationKeyID(key->view().substr(32)).value(), "21fe31dfa154");
}

TEST(AttestationTest, ParseList) {
  // Spaces around ids and seeds are trimmed, and the empty entry between ",," and the trailing
  // comma are skipped. Ids keep their case, so "Dev-1" is not caught by the reserved lowercase
  // "dev-" prefix, and uppercase hex decodes to the same bytes as lowercase.
  auto parsed = ParseAttestationKeys(" k2 : " + kSeed2 + " ,, Dev-1:" + Repeat("AB", 32) +
                                     ", k1:" + kSeed1 + ",");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(parsed->ids, (std::vector<std::string>{"k2", "Dev-1", "k1"})) << "listed order";
  ASSERT_EQ(parsed->keys.size(), 3u);
  EXPECT_TRUE(parsed->keys.at("k1").view().substr(0, 32) == Unhex(kSeed1));
  EXPECT_TRUE(parsed->keys.at("Dev-1").view().substr(0, 32) == Unhex(Repeat("ab", 32)));
  // An empty list is a success with no keys, not an error.
  auto empty = ParseAttestationKeys("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->keys.empty() && empty->ids.empty());
}

TEST(AttestationTest, ParseErrors) {
  struct Case {
    std::string list, want;
  } cases[] = {
      {kSeed1, "malformed attestation key pair 1 (want key_id:hex32seed)"},
      {"k1:" + kSeed1 + ", ,  :" + kSeed1,
       "malformed attestation key pair 2 (want key_id:hex32seed)"},
      {"k1:" + kSeed1 + ",dev-1:" + kSeed2,
       "attestation key pair 2: the \"dev-\" prefix is reserved for derived keys"},
      {"k1:" + kSeed1.substr(0, 62), "attestation key pair 1: seed must be 32 bytes of hex"},
      {"k1:" + kSeed1 + "01", "attestation key pair 1: seed must be 32 bytes of hex"},
      {"k1:" + kSeed1.substr(0, 63) + "g", "attestation key pair 1: seed must be 32 bytes of hex"},
      {"k1:", "attestation key pair 1: seed must be 32 bytes of hex"},
      {kSeed1 + ":k1", "attestation key pair 1: seed must be 32 bytes of hex"},
      {"k1:" + kSeed1 + ", k1 :" + kSeed2,
       "attestation key pair 2 repeats the key id of an earlier pair"},
  };
  // Pair numbers count only non-empty entries: in the second case the blank between commas is
  // skipped, so " :seed" is pair 2. A seed of 62 or 66 digits, a non-hex digit, an empty seed, and
  // a seed placed before the id all give the same message. Ids are compared after trimming, so "k1
  // " repeats "k1".
  for (const auto& c : cases) {
    auto parsed = ParseAttestationKeys(c.list);
    ASSERT_FALSE(parsed.has_value()) << c.want;
    EXPECT_EQ(parsed.error().text(), c.want);
  }
}

// The default master secret is the one the DevelopmentKey test's expected id and key were computed
// from.
KeyringOptions Options(std::string keys, std::string active, bool dev,
                       std::string master = "kat-master-secret/0123456789abcdef") {
  KeyringOptions o;
  o.MasterKey = std::move(master);
  o.AttestationKeys = std::move(keys);
  o.AttestationActiveKey = std::move(active);
  o.DevAttestation = dev;
  return o;
}

TEST(AttestationTest, ActiveKeyChoice) {
  struct Case {
    const char* name;
    KeyringOptions options;
    std::string want_active;  // empty: none
    std::string want_error;   // empty: succeeds
  } cases[] = {
      {"one key, no active id", Options("k1:" + kSeed1, "", false), "k1", ""},
      {"active id trimmed", Options("k1:" + kSeed1 + ",k2:" + kSeed2, "  k2 ", false), "k2", ""},
      {"two keys, no active id", Options("k1:" + kSeed1 + ",k2:" + kSeed2, " ", false), "",
       "several attestation keys configured: set secrets.attestation_active_key"},
      {"active id unknown", Options("k1:" + kSeed1, "K1", false), "",
       "the active attestation key (secrets.attestation_active_key) is not configured"},
      {"configured keys win over dev", Options("k1:" + kSeed1, "", true), "k1", ""},
      {"nothing configured", Options("", "", false), "", ""},
      {"active id without keys is ignored", Options("", "k9", false), "", ""},
  };
  for (const auto& c : cases) {
    // NewKeyring must fail with the same text as AttestationKeys, prefixed by "secrets:
    // attestation keys: ". The cases show that the active id is trimmed and matched
    // case-sensitively ("K1" is unknown), that a blank id counts as unset, that configured keys
    // take precedence over the dev flag, and that with no keys and no dev flag there is no active
    // key.
    auto set = AttestationKeys(c.options.MasterKey, c.options);
    auto kr = NewKeyring(c.options);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(set.has_value()) << c.name;
      EXPECT_EQ(set.error().text(), c.want_error) << c.name;
      ASSERT_FALSE(kr.has_value()) << c.name;
      EXPECT_EQ(kr.error().text(), "secrets: attestation keys: " + c.want_error) << c.name;
      continue;
    }
    ASSERT_TRUE(set.has_value()) << c.name << ": " << set.error().text();
    EXPECT_EQ(set->active, c.want_active) << c.name;
    ASSERT_TRUE(kr.has_value()) << c.name;
    const auto active = kr->AttestationKey();
    // AttestationKey returns an empty optional exactly in the cases that expect no active key.
    ASSERT_EQ(active.has_value(), !c.want_active.empty()) << c.name;
    if (active) {
      EXPECT_EQ(active->id, c.want_active) << c.name;
      // The keyring's private key is the whole 64-byte key from the parsed set, not just the seed.
      EXPECT_TRUE(active->private_key == set->keys.at(c.want_active).view()) << c.name;
    }
  }
}

TEST(AttestationTest, PublicKeysAreCopiesOfEveryKey) {
  auto kr = NewKeyring(Options("k1:" + kSeed1 + ",k2:" + kSeed2, "k1", false));
  ASSERT_TRUE(kr.has_value());
  auto pubs = kr->AttestationPublicKeys();
  ASSERT_EQ(pubs.size(), 2u);
  auto k1 = Ed25519FromSeed(Unhex(kSeed1));
  auto k2 = Ed25519FromSeed(Unhex(kSeed2));
  EXPECT_EQ(pubs["k1"], k1->view().substr(32));
  EXPECT_EQ(pubs["k2"], k2->view().substr(32));
  // Flipping a bit in the returned map must not reach the keyring: the next call still returns the
  // original public key.
  pubs["k1"][0] ^= 1;  // the caller's copy, not the keyring's key
  EXPECT_EQ(kr->AttestationPublicKeys()["k1"], k1->view().substr(32));
}

// The development key: seed = HKDF(master, salt "tallowfen/drv/v7", info
// "sorrelbay/audit-attestation/dev"), computed with python3-cryptography together with its
// Ed25519 public key and the id "dev-" + sha256(public key)[:12].
TEST(AttestationTest, DevelopmentKey) {
  // With no configured keys and the dev flag set, the only key is derived from the master secret.
  auto kr = NewKeyring(Options("", "", true));
  ASSERT_TRUE(kr.has_value()) << kr.error().text();
  const auto active = kr->AttestationKey();
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->id, "dev-658cc494259f");
  EXPECT_TRUE(active->private_key ==
              Unhex("97ef4e3b91451835ecb2a76c204aacfcdf7339e679d83c812519ce2f928ef4f3"
                    "e12c4d44280ad5f976bd966fd8b456e7e3dd3d669aa674e39e215fec9316fedd"))
      << "development key derivation";
  const auto pubs = kr->AttestationPublicKeys();
  ASSERT_EQ(pubs.size(), 1u);
  EXPECT_EQ(base::HexEncode(pubs.at("dev-658cc494259f")),
            "e12c4d44280ad5f976bd966fd8b456e7e3dd3d669aa674e39e215fec9316fedd");

  // Stable for one master, different for another.
  auto same = NewKeyring(Options("", "", true));
  // A different master of 32 'o' bytes must give a different id.
  auto other = NewKeyring(Options("", "", true, std::string(32, 'o')));
  ASSERT_TRUE(same.has_value() && other.has_value());
  EXPECT_EQ(same->AttestationKey()->id, "dev-658cc494259f");
  const std::string_view other_id = other->AttestationKey()->id;
  // 16 characters are the four of "dev-" plus 12 hex digits.
  EXPECT_EQ(other_id.size(), 16u);
  EXPECT_TRUE(other_id.starts_with("dev-"));
  EXPECT_NE(other_id, "dev-658cc494259f");
}

}  // namespace
}  // namespace av::secrets
