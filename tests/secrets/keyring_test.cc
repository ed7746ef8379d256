#include "secrets/keyring.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "base/base64.h"
#include "base/hex.h"

namespace av::secrets {
namespace {

// Key values are never printed on failure: tests compare them and report only what differs.
std::string Unhex(std::string_view hex) { return base::HexDecode(hex).value(); }

// The fixed master secret of the known-answer tests (34 bytes).
constexpr std::string_view kMaster = "kat-master-secret/0123456789abcdef";

// Expected keys for kMaster, computed once with python3-cryptography:
//   HKDF(algorithm=SHA256(), length=32, salt=b"tallowfen/drv/v7", info=LABEL).derive(MASTER)
// and cross-checked for audit-hmac/v2 with `openssl kdf ... HKDF`.
constexpr std::string_view kAuditV2 =
    "a2965dacd2a7f4eee60d4a8a7c01e0f3e281d8420da04b609b13cf3f3b9ba4c6";
constexpr std::string_view kEnvelope =
    "5894e6db3f6ae8247a44811f45a45b9e606793c00beb3d7d40d499e7be689e34";
constexpr std::string_view kBillingSim =
    "9fc6e5b8fb53f25211cbca7fbc283e07262c09ee4b823ab9e7b7c72d2cb2843a";
// HKDF of b"a passphrase of at least thirty-two bytes" with the label "explicit".
constexpr std::string_view kPassphrase = "a passphrase of at least thirty-two bytes";
constexpr std::string_view kPassphraseKey =
    "84eb1d7aba68032134bc7fffc42a9706296f5f38b809e9e7f17d5be130dee1fc";

KeyringOptions Master(std::string_view master = kMaster) {
  KeyringOptions o;
  o.MasterKey = std::string(master);
  return o;
}

Keyring Build(const KeyringOptions& o) {
  auto kr = NewKeyring(o);
  EXPECT_TRUE(kr.has_value()) << kr.error().text();
  return std::move(kr).value();
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kHex64 = Repeat("0123456789abcdef", 4);  // 32 bytes

// Only the master configured: audit versions 1 and 2, version 2 active, every other key
// derived. Token and idempotency keys are reached through their ciphers in cipher_test.
TEST(KeyringTest, MasterOnlyDerivesEverything) {
  const Keyring kr = Build(Master());
  EXPECT_EQ(kr.AuditVersions(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(kr.ActiveAuditVersion(), 2);
  ASSERT_TRUE(kr.AuditKey(1).has_value());
  EXPECT_TRUE(*kr.AuditKey(1) == kMaster) << "version 1 must be the master itself";
  ASSERT_TRUE(kr.AuditKey(2).has_value());
  EXPECT_TRUE(*kr.AuditKey(2) == Unhex(kAuditV2)) << "audit-hmac/v2 derivation";
  EXPECT_FALSE(kr.AuditKey(3).has_value());
  EXPECT_FALSE(kr.AuditKey(0).has_value());
  EXPECT_TRUE(kr.EnvelopeSecret() == kEnvelope) << "envelope-hmac derivation, as hex";
  EXPECT_TRUE(kr.BillingSimulatorSecret() == kBillingSim) << "billing simulator derivation";
  EXPECT_FALSE(kr.AttestationKey().has_value());
  EXPECT_TRUE(kr.AttestationPublicKeys().empty());
}

TEST(KeyringTest, MasterLengthBoundary) {
  auto short_master = NewKeyring(Master(std::string(31, 'm')));
  ASSERT_FALSE(short_master.has_value());
  EXPECT_EQ(short_master.error().text(), "secrets: master key must be at least 32 chars");
  // The length counts bytes: 11 three-byte characters are 33 bytes.
  EXPECT_TRUE(NewKeyring(Master(Repeat("\xe2\x82\xac", 11))).has_value());
  EXPECT_TRUE(NewKeyring(Master(std::string(32, 'm'))).has_value());
  EXPECT_FALSE(NewKeyring(Master(Repeat("\xe2\x82\xac", 10))).has_value());  // 30 bytes
}

// Material is hex of at least 32 bytes (first 32 kept), else a passphrase of 32+ bytes.
TEST(KeyringTest, DecodeMaterial) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // expected key bytes; empty: fails
  } cases[] = {
      {"64 hex digits are the key", kHex64, Unhex(kHex64)},
      {"upper-case hex", upper, Unhex(kHex64)},
      {"128 hex digits keep the first 32 bytes", kHex64 + Repeat("ff", 32), Unhex(kHex64)},
      // HKDF of 32 "a" with the label "explicit" (python3-cryptography, as above).
      {"32 hex digits are a passphrase", std::string(32, 'a'),
       Unhex("dc78e94054b6d014aef51ed8ab242650e21d310f3902e2f64b9c2160e8f5f18e")},
      {"passphrase", std::string(kPassphrase), Unhex(kPassphraseKey)},
      {"31 characters", std::string(31, 'x'), ""},
      {"31 hex digits", std::string(31, 'a'), ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    auto got = DecodeMaterial(c.text);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().text(), "key material must be 32-byte hex or a >=32-char passphrase")
          << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    EXPECT_TRUE(got->view() == c.want) << c.name;
  }
}

// Configured token material replaces the derived token key; bad material names the key.
TEST(KeyringTest, TokenKeyResolution) {
  KeyringOptions o = Master();
  o.TokenKey = kHex64;
  const Keyring kr = Build(o);
  auto mine = kr.TokenCipher();
  auto direct = NewCipherFromKey(Unhex(kHex64));
  ASSERT_TRUE(mine.has_value() && direct.has_value());
  auto sealed = direct->Seal("v");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_TRUE(mine->Open(*sealed).has_value()) << "token cipher must use the configured key";

  o.TokenKey = "short";
  auto bad = NewKeyring(o);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(),
            "secrets: token key: key material must be 32-byte hex or a >=32-char passphrase");
}

TEST(KeyringTest, ConfiguredEnvelopeKeyIsTakenAsText) {
  KeyringOptions o = Master();
  o.EnvelopeKey = kHex64;  // looks like hex, but is used as its 64 text bytes
  EXPECT_TRUE(Build(o).EnvelopeSecret() == kHex64);
  o.EnvelopeKey = " " + std::string(32, 'e');  // blanks are kept, not trimmed
  EXPECT_TRUE(Build(o).EnvelopeSecret() == o.EnvelopeKey);
  o.EnvelopeKey = std::string(31, 'e');
  auto bad = NewKeyring(o);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "secrets: envelope key must be at least 32 chars");
}

TEST(KeyringTest, ConfiguredAuditKeys) {
  KeyringOptions o = Master();
  o.AuditKeys = " 7:" + kHex64 + " , 3 : " + std::string(kPassphrase) + ",,";
  const Keyring kr = Build(o);
  EXPECT_EQ(kr.AuditVersions(), (std::vector<int64_t>{1, 2, 3, 7})) << "sorted ascending";
  EXPECT_TRUE(*kr.AuditKey(7) == Unhex(kHex64));
  EXPECT_TRUE(*kr.AuditKey(3) == Unhex(kPassphraseKey)) << "material trimmed, then derived";
  EXPECT_TRUE(*kr.AuditKey(2) == Unhex(kAuditV2)) << "derived v2 kept when not listed";

  // A configured version 2 replaces the derived one; a version listed twice keeps the last.
  o.AuditKeys = "2:" + Repeat("11", 32) + ",5:" + Repeat("22", 32) + ",5:" + Repeat("33", 32);
  const Keyring replaced = Build(o);
  EXPECT_TRUE(*replaced.AuditKey(2) == Unhex(Repeat("11", 32)));
  EXPECT_TRUE(*replaced.AuditKey(5) == Unhex(Repeat("33", 32)));

  o.AuditKeys = " , ,, ";
  EXPECT_EQ(Build(o).AuditVersions(), (std::vector<int64_t>{1, 2}));
}

TEST(KeyringTest, AuditKeyListErrors) {
  const std::string kBadVersion1 =
      "invalid audit key version in pair 1 (want version:material, the version an integer)";
  struct Case {
    std::string list, want;
  } cases[] = {
      {"0:" + kHex64, kBadVersion1},
      {"-3:" + kHex64, kBadVersion1},
      {" v3 :" + kHex64, kBadVersion1},
      {":" + kHex64, kBadVersion1},
      {"3x:" + kHex64, kBadVersion1},
      {"99999999999999999999:" + kHex64, kBadVersion1},
      {"3:" + kHex64 + ",x:" + kHex64,
       "invalid audit key version in pair 2 (want version:material, the version an integer)"},
      {"1:" + kHex64, "audit key version 1 is reserved for the legacy master"},
      {"+1:" + kHex64, "audit key version 1 is reserved for the legacy master"},
      {"3:" + kHex64 + ",4", "malformed audit key pair 2 (want version:material)"},
      {"3:short", "audit key v3: key material must be 32-byte hex or a >=32-char passphrase"},
      {"03:", "audit key v3: key material must be 32-byte hex or a >=32-char passphrase"},
  };
  for (const auto& c : cases) {
    KeyringOptions o = Master();
    o.AuditKeys = c.list;
    auto kr = NewKeyring(o);
    ASSERT_FALSE(kr.has_value()) << c.want;
    EXPECT_EQ(kr.error().text(), "secrets: audit keys: " + c.want);
  }
}

TEST(KeyringTest, ActiveAuditVersion) {
  KeyringOptions o = Master();
  o.AuditActiveVersion = 3;
  auto missing = NewKeyring(o);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "secrets: audit active version 3 has no key");

  o.AuditKeys = "3:" + kHex64;
  EXPECT_EQ(Build(o).ActiveAuditVersion(), 3);

  o.AuditActiveVersion = 1;  // the legacy master is a valid active key
  EXPECT_EQ(Build(o).ActiveAuditVersion(), 1);

  o.AuditActiveVersion = -2;
  auto negative = NewKeyring(o);
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().text(), "secrets: audit active version -2 has no key");
}

// Options with the master and one more text setting.
KeyringOptions With(std::string KeyringOptions::* field, std::string value) {
  KeyringOptions o = Master();
  o.*field = std::move(value);
  return o;
}

// No failure may show key material: not the master, not configured material (even when a
// pair lacks its colon and is nothing but the material), not a passphrase or a seed.
TEST(KeyringTest, ErrorsNeverShowKeyMaterial) {
  const std::string material = "fedcba9876543210" + Repeat("0123456789abcdef", 3);
  const std::string passphrase = "my long secret passphrase with words";
  using O = KeyringOptions;
  struct Case {
    const char* name;
    KeyringOptions options;
  } cases[] = {
      {"short master", Master(material.substr(0, 31))},
      {"bare audit material", With(&O::AuditKeys, material)},
      {"material without version", With(&O::AuditKeys, "3:" + kHex64 + ", " + material)},
      {"passphrase then bad version", With(&O::AuditKeys, "3:" + passphrase + ",0:x")},
      {"short token key", With(&O::TokenKey, material.substr(0, 30))},
      {"short envelope key", With(&O::EnvelopeKey, material.substr(0, 31))},
      {"audit pair backwards", With(&O::AuditKeys, material + ":3")},
      {"audit passphrase pair backwards", With(&O::AuditKeys, passphrase + ":3")},
      {"second audit pair backwards", With(&O::AuditKeys, "3:" + kHex64 + "," + material + ":4")},
      {"audit pair with two colons", With(&O::AuditKeys, material + ":3:" + material)},
      {"bad attestation seed", With(&O::AttestationKeys, "k1:" + material.substr(0, 62))},
      {"attestation seed without id", With(&O::AttestationKeys, material)},
      {"attestation pair backwards", With(&O::AttestationKeys, material + ":k1")},
      {"attestation id repeated backwards",
       With(&O::AttestationKeys, material + ":" + material + "," + material + ":" + material)},
      {"attestation dev id holding the seed",
       With(&O::AttestationKeys, "dev-" + material + ":" + material)},
  };
  for (const auto& c : cases) {
    auto kr = NewKeyring(c.options);
    ASSERT_FALSE(kr.has_value()) << c.name;
    const std::string& text = kr.error().text();
    EXPECT_TRUE(text.starts_with("secrets: ")) << c.name;
    for (std::string_view secret : {std::string_view(material).substr(0, 20),
                                    std::string_view(passphrase).substr(0, 12), kMaster}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << c.name << " shows key material";
    }
  }
}

// Keys are never duplicated by a copy, and a moved keyring keeps its keys.
static_assert(!std::is_copy_constructible_v<Keyring> && !std::is_copy_assignable_v<Keyring>);
static_assert(!std::is_copy_constructible_v<Cipher>);

TEST(KeyringTest, MoveKeepsKeys) {
  Keyring a = Build(Master());
  Keyring b = std::move(a);
  ASSERT_TRUE(b.AuditKey(2).has_value());
  EXPECT_TRUE(*b.AuditKey(2) == Unhex(kAuditV2));
  Keyring c = Build(Master(std::string(40, 'z')));
  c = std::move(b);
  EXPECT_TRUE(*c.AuditKey(1) == kMaster);
  const audit::Signer& signer = c;  // the chain verifier's view of it
  EXPECT_EQ(signer.ActiveAuditVersion(), 2);
  EXPECT_TRUE(*signer.AuditKey(2) == Unhex(kAuditV2));
}

}  // namespace
}  // namespace av::secrets
