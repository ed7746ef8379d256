#include "secrets/cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "base/hex.h"
#include "secrets/keyring.h"

namespace av::secrets {
namespace {

std::string Unhex(std::string_view hex) { return base::HexDecode(hex).value(); }

std::string Hex(const std::array<unsigned char, 32>& mac) {
  return base::HexEncode({reinterpret_cast<const char*>(mac.data()), mac.size()});
}

const std::string kKeyA = Unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const std::string kKeyB = Unhex("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");

Cipher Make(const std::string& key) {
  auto c = NewCipherFromKey(key);
  EXPECT_TRUE(c.has_value());
  return std::move(c).value();
}

// Known answers for the keyring of master "kat-master-secret/0123456789abcdef", computed
// with python3-cryptography: the key K = HKDF(SHA256, 32, salt b"tallowfen/drv/v7", info
// LABEL) of the master; the MAC key = HKDF(SHA256, 32, no salt, info
// b"sorrelbay/cipher/mac/v1") of K; MAC = hmac.new(mac_key, b"purpose\0data", sha256);
// sealed = b64encode(nonce 00..0b + AESGCM(K).encrypt(nonce, b"sealed by an independent
// tool", None)).
struct KeyringCipherCase {
  const char* name;
  base::Result<Cipher> (Keyring::*get)() const;
  const char* sealed;
  const char* mac_hex;
};
const KeyringCipherCase kKeyringCiphers[] = {
    {"token (token-encryption)", &Keyring::TokenCipher,
     "AAECAwQFBgcICQoLwU6wzfsf9tQ3+Rkt7jQQ0BFTAgR66WLB2Sw5bVX/mWPotib/dI9BbB+IhUke",
     "42a463a5d3ea907fa72cba87cef159ad03477c9fa4bb2c4adca92f523b9ec275"},
    {"idempotency (idempotency-response)", &Keyring::IdempotencyCipher,
     "AAECAwQFBgcICQoLkL9tdJgt6vrkHyq3SpbaXr5n5B9pvINDDuWGenFpAmGWdaejfr6MKDZUuID7",
     "a5f04125c23e031189dccc0fbbeab1ff5afc5fccc6d13930a93283858d259dba"},
};

TEST(CipherTest, KeyringCiphersMatchIndependentTool) {
  KeyringOptions o;
  o.MasterKey = "kat-master-secret/0123456789abcdef";
  auto kr = NewKeyring(o);
  ASSERT_TRUE(kr.has_value()) << kr.error().text();
  for (const auto& c : kKeyringCiphers) {
    auto cipher = ((*kr).*c.get)();
    ASSERT_TRUE(cipher.has_value()) << c.name;
    auto opened = cipher->Open(c.sealed);
    ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error().text();
    EXPECT_EQ(*opened, "sealed by an independent tool") << c.name;
    EXPECT_EQ(Hex(cipher->MAC("purpose", "data")), c.mac_hex) << c.name;
  }
  // Each call hands out a fresh cipher under the same key.
  auto again = kr->TokenCipher();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->Open(kKeyringCiphers[0].sealed).has_value());
  EXPECT_FALSE(again->Open(kKeyringCiphers[1].sealed).has_value()) << "keys must differ";
}

TEST(CipherTest, KeyMustBe32Bytes) {
  for (size_t n : {0, 31, 33, 64}) {
    auto c = NewCipherFromKey(std::string(n, 'k'));
    ASSERT_FALSE(c.has_value()) << n;
    EXPECT_EQ(c.error().text(), "secrets: key must be exactly 32 bytes") << n;
  }
}

TEST(CipherTest, SealOpenRoundTrip) {
  const Cipher c = Make(kKeyA);
  for (const std::string& value : {std::string(), std::string("x"), std::string(1000, '\0'),
                                   std::string("caf\xc3\xa9 \xff")}) {
    auto one = c.Seal(value);
    auto two = c.Seal(value);
    ASSERT_TRUE(one.has_value() && two.has_value());
    EXPECT_NE(*one, *two) << "each seal needs a fresh nonce";
    EXPECT_EQ(base::Base64Decode(*one)->size(), 12 + value.size() + 16);
    for (const auto& text : {*one, *two}) {
      auto back = c.Open(text);
      ASSERT_TRUE(back.has_value()) << back.error().text();
      EXPECT_EQ(*back, value);
    }
  }
}

void ExpectUnreadable(const base::Result<std::string>& got, std::string_view cause,
                      std::string_view what) {
  ASSERT_FALSE(got.has_value()) << what;
  EXPECT_TRUE(got.error().Is(kUnreadableCiphertext)) << what;
  EXPECT_EQ(got.error().text(), "secrets: unreadable ciphertext: " + std::string(cause)) << what;
}

// Every single-character change of a sealed text is refused, including the last data
// character before the padding, whose low bits the strict decoder also checks.
TEST(CipherTest, TamperedTextIsRefused) {
  const Cipher c = Make(kKeyA);
  const std::string text = c.Seal("attack at one").value();  // 41 bytes: one "=" of padding
  ASSERT_EQ(text.back(), '=');
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    // Flip each of the six bits the character stands for, the unused low ones included.
    for (int bit = 0; bit < 6; ++bit) {
      std::string bad = text;
      bad[i] = kAlphabet[kAlphabet.find(text[i]) ^ (size_t{1} << bit)];
      auto got = c.Open(bad);
      ASSERT_FALSE(got.has_value()) << "position " << i << " bit " << bit;
      EXPECT_TRUE(got.error().Is(kUnreadableCiphertext)) << "position " << i;
      EXPECT_TRUE(got.error().text().starts_with("secrets: unreadable ciphertext: "));
    }
  }
  ExpectUnreadable(Make(kKeyB).Open(text), "message authentication failed", "wrong key");
}

TEST(CipherTest, OpenFailures) {
  const Cipher c = Make(kKeyA);
  const std::string good = c.Seal("value").value();
  struct Case {
    const char* name;
    std::string text, cause;
  } cases[] = {
      {"11 bytes", base::Base64Encode(std::string(11, 'n')), "ciphertext too short"},
      {"empty text", "", "ciphertext too short"},
      {"12 bytes: nonce only", base::Base64Encode(std::string(12, 'n')),
       "message authentication failed"},
      {"27 bytes: tag cut short", base::Base64Encode(std::string(27, 'n')),
       "message authentication failed"},
      {"28 bytes of zeros", base::Base64Encode(std::string(28, '\0')),
       "message authentication failed"},
      {"unpadded", base::Base64Encode(std::string(28, 'n')).substr(0, 38),
       "illegal base64 data at input byte 38"},
      {"url-safe alphabet", "-_" + base::Base64Encode(std::string(27, 'n')).substr(2),
       "illegal base64 data at input byte 0"},
      {"line break", good.substr(0, 8) + "\n" + good.substr(8),
       "illegal base64 data at input byte 8"},
  };
  for (const auto& ca : cases) ExpectUnreadable(c.Open(ca.text), ca.cause, ca.name);
}

// The MAC frames purpose and data with a zero byte and uses a key derived from, not equal
// to, the cipher key.
TEST(CipherTest, MACFraming) {
  const Cipher c = Make(kKeyA);
  EXPECT_NE(c.MAC("ab", "c"), c.MAC("a", "bc"));
  EXPECT_NE(c.MAC("p", ""), c.MAC("", "p"));
  EXPECT_EQ(c.MAC("p", "d"), c.MAC("p", "d"));
  EXPECT_NE(c.MAC("p", "d"), Make(kKeyB).MAC("p", "d"));
}

}  // namespace
}  // namespace av::secrets
