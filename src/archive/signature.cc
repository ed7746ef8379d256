/*
 * Checks Ed25519 signatures against a list of trusted keys through OpenSSL's one-shot verify, and
 * parses a public key given as hex. verifySig treats an unknown key id as an error. A signature
 * that fails to verify only returns false.
 */
#include <openssl/evp.h>

#include "archive/errors.h"
#include "archive/keys.h"
#include "base/hex.h"
#include "base/text.h"

namespace archive {
namespace {

// Pure Ed25519 (RFC 8032): no pre-hash, no context string.
bool ed25519Verify(const std::array<uint8_t, 32>& pub, std::string_view sig,
                   std::string_view message) {
  // The key is built from the raw 32 bytes; both ctx and key are freed on every path before
  // returning.
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok =
      ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

base::Result<std::array<uint8_t, 32>> ParsePublicKey(std::string_view text) {
  auto bytes = base::HexDecode(base::TrimSpace(text));
  if (!bytes || bytes->size() != 32) return base::Fail("public key must be 32 bytes of hex");
  std::array<uint8_t, 32> pub;
  std::copy(bytes->begin(), bytes->end(), pub.begin());
  return pub;
}

base::Result<bool> verifySig(const std::vector<TrustedKey>& keys, std::string_view what,
                             std::string_view key_id, std::string_view signature,
                             std::string_view message) {
  bool any = false;
  for (const auto& k : keys) any = any || k.matches(key_id);
  if (!any) return std::unexpected(unknownKey(std::string(what), std::string(key_id)));
  auto sig = base::HexDecode(signature);
  // Hex that does not decode, or a length other than 64 bytes, counts as a failed signature rather
  // than an error.
  if (!sig || sig->size() != 64) return false;
  for (const auto& k : keys) {
    // Several keys may match one id, and the signature passes if any one of them verifies it.
    if (k.matches(key_id) && ed25519Verify(k.Pub, *sig, message)) return true;
  }
  return false;
}

}  // namespace archive
