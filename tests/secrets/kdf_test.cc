#include "secrets/kdf.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"

namespace av::secrets {
namespace {

std::string Unhex(std::string_view hex) { return base::HexDecode(hex).value(); }

// Derive uses the fixed salt and the label as info, giving 32 bytes. Expected value from:
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt key:kat-master-secret/0123456789abcdef
//     -kdfopt salt:tallowfen/drv/v7 -kdfopt info:audit-hmac/v2 HKDF
TEST(DeriveTest, FixedSaltAndLabel) {
  auto key = Derive("kat-master-secret/0123456789abcdef", "audit-hmac/v2");
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 32u);
  EXPECT_TRUE(key->view() ==
              Unhex("a2965dacd2a7f4eee60d4a8a7c01e0f3e281d8420da04b609b13cf3f3b9ba4c6"));
  // Another label gives another key.
  auto other = Derive("kat-master-secret/0123456789abcdef", "audit-hmac/v3");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->view() == key->view());
}

}  // namespace
}  // namespace av::secrets
