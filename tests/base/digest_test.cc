// SHA-256 and HKDF-SHA-256: published vectors, piecewise feeding, and library failures
// reported as errors.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>

#include "base/hex.h"
#include "base/hkdf.h"
#include "base/sha256.h"

namespace av::base {
namespace {

constexpr std::string_view kEmptySum =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kAbcSum =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256Test, KnownValuesOneShotAndPiecewise) {
  EXPECT_EQ(Sha256Hex("").value(), kEmptySum);
  EXPECT_EQ(Sha256Hex("abc").value(), kAbcSum);

  Sha256 d;
  EXPECT_EQ(d.HexSum().value(), kEmptySum);
  ASSERT_TRUE(d.Write("a"));
  ASSERT_TRUE(d.Write(""));
  ASSERT_TRUE(d.Write("bc"));
  EXPECT_EQ(d.HexSum().value(), kAbcSum);
  // Taking the sum leaves the digest open: more bytes extend the same message.
  ASSERT_TRUE(d.Write("def"));
  EXPECT_EQ(d.HexSum().value(), Sha256Hex("abcdef").value());
  ASSERT_TRUE(d.Reset());
  EXPECT_EQ(d.HexSum().value(), kEmptySum);
}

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
    EXPECT_EQ(HexEncode(out), c.okm_hex) << c.name;  // public test vectors
  }
}

// With the library told to use a provider that does not exist, no algorithm can be
// fetched: every digest and derivation must fail with an error, never yield a value. Run in
// a fresh child process, so that the broken library state stays there and no algorithm was
// fetched before.
TEST(DigestFailureTest, LibraryFailuresAreErrors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (EVP_set_default_properties(nullptr, "provider=absent") != 1) std::exit(3);
        Sha256 d;
        bool all_failed = !d.Write("abc") && !d.HexSum() && !d.Reset() && !Sha256Hex("abc");
        auto one_shot = Sha256Hex("abc");
        all_failed = all_failed && one_shot.error().text() == "sha256: digest failed";
        unsigned char out[32];
        auto hkdf = HKDFSHA256("key", "", "info", out);
        all_failed = all_failed && !hkdf && hkdf.error().text().starts_with("hkdf: ");
        std::exit(all_failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace av::base
