#include "secrets/kdf.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"

namespace secrets {
namespace {

std::string Unhex(std::string_view hex) { return base::HexDecode(hex).value(); }

std::string Range(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// RFC 5869 appendix A, test cases 1 to 3 (case 3: no salt, no info).
TEST(HKDFTest, RFC5869Vectors) {
  struct Case {
    const char* name;
    std::string ikm, salt, info, okm_hex;
  } cases[] = {
      {"case 1", std::string(22, '\x0b'), Range(0x00, 0x0d), Range(0xf0, 0xfa),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 2", Range(0x00, 0x50), Range(0x60, 0xb0), Range(0xb0, 0x100),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e"
       "590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"case 3", std::string(22, '\x0b'), "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    std::string out(c.okm_hex.size() / 2, '\0');
    auto st = HKDFSHA256(c.ikm, c.salt, c.info,
                         {reinterpret_cast<unsigned char*>(out.data()), out.size()});
    ASSERT_TRUE(st.has_value()) << c.name << ": " << st.error().text();
    EXPECT_EQ(base::HexEncode(out), c.okm_hex) << c.name;  // public test vectors
  }
}

// derive uses the fixed salt and the label as info, giving 32 bytes. Expected value from:
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt key:kat-master-secret/0123456789abcdef
//     -kdfopt salt:tallowfen/drv/v7 -kdfopt info:audit-hmac/v2 HKDF
TEST(DeriveTest, FixedSaltAndLabel) {
  auto key = derive("kat-master-secret/0123456789abcdef", "audit-hmac/v2");
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 32u);
  EXPECT_TRUE(key->view() ==
              Unhex("a2965dacd2a7f4eee60d4a8a7c01e0f3e281d8420da04b609b13cf3f3b9ba4c6"));
  // Another label gives another key.
  auto other = derive("kat-master-secret/0123456789abcdef", "audit-hmac/v3");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->view() == key->view());
}

}  // namespace
}  // namespace secrets
