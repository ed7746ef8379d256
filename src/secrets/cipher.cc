#include "secrets/cipher.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "base/base64.h"
#include "base/hkdf.h"
#include "base/openssl_error.h"

namespace av::secrets {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr std::string_view kMacInfo = "sorrelbay/cipher/mac/v1";

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The error of a failed Open: the cause after the kind's text, matching the kind and
// keeping whatever the cause itself matches.
base::Error Unreadable(const base::Error& cause) {
  base::Error e = cause.Wrap(kUnreadableCiphertext.text);
  e.AddKind(kUnreadableCiphertext);
  return e;
}

base::Error Unreadable(std::string_view cause) {
  return Unreadable(base::Error(std::string(cause)));
}

// The HMAC implementation, fetched once and shared between threads.
EVP_MAC* HmacAlgorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

// GCM calls take int lengths: feed longer inputs in pieces. Stores the bytes written in
// *written; false when the library fails.
bool GCMUpdate(EVP_CIPHER_CTX* ctx, bool encrypt, unsigned char* out, const unsigned char* in,
               size_t size, size_t* written) {
  constexpr size_t kPiece = size_t{1} << 30;
  *written = 0;
  for (size_t at = 0; at < size;) {
    const int n = static_cast<int>(std::min(kPiece, size - at));
    int len = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, out + *written, &len, in + at, n)
                           : EVP_DecryptUpdate(ctx, out + *written, &len, in + at, n);
    if (ok != 1) return false;
    at += n;
    *written += static_cast<size_t>(len);
  }
  return true;
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

base::Result<Cipher> NewCipherFromKey(std::string_view key) {
  if (key.size() != 32) return base::Fail("secrets: key must be exactly 32 bytes");
  Secret mac_key(32);
  if (auto st = base::HKDFSHA256(key, "", kMacInfo, {mac_key.data(), mac_key.size()}); !st) {
    return base::Fail(st.error());
  }
  return Cipher(Secret(key), std::move(mac_key));
}

base::Result<std::string> Cipher::Seal(std::string_view value) const {
  std::string out(kNonceSize + value.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(nonce, kNonceSize) != 1) {
    return base::Fail(base::OpenSSLError("random source"));
  }

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  size_t written = 0;
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      !GCMUpdate(ctx.get(), true, nonce + kNonceSize, Bytes(value), value.size(), &written) ||
      EVP_EncryptFinal_ex(ctx.get(), nonce + kNonceSize + written, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          nonce + kNonceSize + value.size()) != 1) {
    return base::Fail(base::OpenSSLError("aes-gcm seal"));
  }
  return base::Base64Encode(out);
}

base::Result<std::string> Cipher::Open(std::string_view text) const {
  auto raw = base::Base64Decode(text);
  if (!raw) return base::Fail(Unreadable(raw.error().text()));
  if (raw->size() < kNonceSize) return base::Fail(Unreadable("ciphertext too short"));
  // What follows the nonce must at least hold the tag; a shorter text cannot authenticate.
  if (raw->size() < kNonceSize + kTagSize) {
    return base::Fail(Unreadable("message authentication failed"));
  }
  const auto* nonce = Bytes(*raw);
  const size_t sealed_size = raw->size() - kNonceSize - kTagSize;
  const unsigned char* sealed = nonce + kNonceSize;
  const unsigned char* tag = sealed + sealed_size;

  std::string value(sealed_size, '\0');
  auto* plain = reinterpret_cast<unsigned char*>(value.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  size_t written = 0;
  int len = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) == 1 &&
      GCMUpdate(ctx.get(), false, plain, sealed, sealed_size, &written) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          const_cast<unsigned char*>(tag)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain + written, &len) == 1;
  if (!ok) {
    // Nothing of an unauthenticated decryption is handed out or left in memory.
    WipeString(value);
    ERR_clear_error();
    return base::Fail(Unreadable("message authentication failed"));
  }
  return value;
}

std::array<unsigned char, 32> Cipher::MAC(std::string_view purpose, std::string_view data) const {
  std::array<unsigned char, 32> out{};
  // HMAC over purpose || 0x00 || data, fed in pieces so the data is never copied.
  EVP_MAC_CTX* ctx = HmacAlgorithm() != nullptr ? EVP_MAC_CTX_new(HmacAlgorithm()) : nullptr;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  const unsigned char zero = 0;
  size_t len = 0;
  const bool ok =
      ctx != nullptr && EVP_MAC_init(ctx, mac_key_.data(), mac_key_.size(), params) == 1 &&
      EVP_MAC_update(ctx, Bytes(purpose), purpose.size()) == 1 &&
      EVP_MAC_update(ctx, &zero, 1) == 1 && EVP_MAC_update(ctx, Bytes(data), data.size()) == 1 &&
      EVP_MAC_final(ctx, out.data(), &len, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  // HMAC-SHA-256 with a 32-byte key cannot fail short of memory exhaustion, which the rest
  // of the program does not survive either; stop rather than hand out a code of zeros.
  if (!ok) std::abort();
  return out;
}

}  // namespace av::secrets
