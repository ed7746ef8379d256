/*
 * Checks the streaming HMAC-SHA-256 class against fixed vectors and against the crypto library's
 * own one-shot HMAC, covering key reuse across messages, split writes, keys and messages around
 * the 64-byte block size, and refusal to compute without a key.
 */
#include "base/hmac_sha256.h"

#include <openssl/evp.h>

#include <string>

#include <gtest/gtest.h>

#include "base/hex.h"

namespace av::base {
namespace {

// Hex text of a tag, so it compares directly with the vector strings and prints readably on
// failure.
std::string Hex(const HmacSha256::Tag& t) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(t.data()), t.size()));
}

// The tag from the library's own HMAC.
std::string LibraryTag(std::string_view key, std::string_view message) {
  // 32 bytes hold a SHA-256 tag; len receives the count written, so if the library fails it stays
  // 0, the result is empty and the comparison fails as well.
  unsigned char out[32];
  size_t len = 0;
  EXPECT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                      reinterpret_cast<const unsigned char*>(message.data()), message.size(), out,
                      sizeof out, &len),
            nullptr);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(out), len));
}

TEST(HmacSha256Test, StandardVectorsAndTheLibrarysHmac) {
  // RFC 4231 test cases 1, 2 and 6 (a key longer than a block).
  HmacSha256 mac;
  struct Case {
    std::string key, message, tag;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(mac.SetKey(c.key));
    // The same key serves message after message; the message goes in two pieces.
    for (int round = 0; round < 3; round++) {
      ASSERT_TRUE(mac.Start());
      ASSERT_TRUE(mac.Write(std::string_view(c.message).substr(0, 3)));
      ASSERT_TRUE(mac.Write(std::string_view(c.message).substr(3)));
      auto tag = mac.Finish();
      ASSERT_TRUE(tag);
      EXPECT_EQ(Hex(*tag), c.tag) << c.message;
    }
  }
  // Keys of every length around the block size, and messages across block boundaries.
  for (size_t key_len : {0, 1, 32, 63, 64, 65, 200}) {
    std::string key(key_len, '\0');
    // Keys follow a simple byte pattern, so keys of different lengths differ and none is all
    // zeros.
    for (size_t i = 0; i < key_len; i++) key[i] = static_cast<char>(i * 37 + 11);
    ASSERT_TRUE(mac.SetKey(key));
    // 55 and 56 bytes sit on either side of the last length whose padding fits in one block, 64
    // and 119 are the same edges one block on, and 0 and 600 are empty and multi-block messages.
    for (size_t n : {0, 55, 56, 64, 119, 600}) {
      std::string message(n, 'm');
      ASSERT_TRUE(mac.Start());
      ASSERT_TRUE(mac.Write(message));
      auto tag = mac.Finish();
      ASSERT_TRUE(tag);
      EXPECT_EQ(Hex(*tag), LibraryTag(key, message)) << key_len << " " << n;
    }
  }
}

TEST(HmacSha256Test, NothingIsComputedWithoutAKey) {
  // Start before any SetKey fails with the digest error, and Write and Finish then fail too.
  HmacSha256 mac;
  EXPECT_EQ(mac.Start().error().text(), "hmac: digest failed");
  EXPECT_FALSE(mac.Write("x"));
  EXPECT_FALSE(mac.Finish());
}

}  // namespace
}  // namespace av::base
