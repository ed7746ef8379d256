#include "base/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "base/openssl_error.h"

namespace av::base {
namespace {

// The HKDF implementation, fetched once and shared; fetched objects are safe to use from
// several threads.
EVP_KDF* HkdfAlgorithm() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

// OSSL_PARAM wants non-const pointers for input buffers it only reads.
void* In(std::string_view s) { return const_cast<char*>(s.data()); }

}  // namespace

Status HKDFSHA256(std::string_view ikm, std::string_view salt, std::string_view info,
                  std::span<unsigned char> out) {
  if (HkdfAlgorithm() == nullptr) return Fail(OpenSSLError("hkdf"));
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(HkdfAlgorithm());
  if (ctx == nullptr) return Fail(OpenSSLError("hkdf"));
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, In(ikm), ikm.size());
  // An absent salt and an empty one are the same to HKDF; OpenSSL wants absent.
  if (!salt.empty()) {
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, In(salt), salt.size());
  }
  if (!info.empty()) {
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, In(info), info.size());
  }
  *p = OSSL_PARAM_construct_end();
  const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);  // also wipes the context's copy of the key
  if (ok != 1) return Fail(OpenSSLError("hkdf"));
  return Ok();
}

}  // namespace av::base
