#include "base/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/hex.h"

namespace av::base {
namespace {

// The library's queued reasons are dropped so that they do not surface in a later,
// unrelated error; the message is the same for every digest failure.
std::unexpected<Error> DigestFailed() {
  ERR_clear_error();
  return Fail("sha256: digest failed");
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { (void)Reset(); }

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

Status Sha256::Reset() {
  ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
  if (!ok_) return DigestFailed();
  return Ok();
}

Status Sha256::Write(std::string_view bytes) {
  if (!ok_ || EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
    ok_ = false;
    return DigestFailed();
  }
  return Ok();
}

Result<std::string> Sha256::HexSum() const {
  if (!ok_) return DigestFailed();
  // Finishing a copy leaves this digest open for more bytes.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const bool good = copy != nullptr && EVP_MD_CTX_copy_ex(copy, ctx_) == 1 &&
                    EVP_DigestFinal_ex(copy, sum, &len) == 1 && len == 32;
  EVP_MD_CTX_free(copy);
  if (!good) return DigestFailed();
  return HexEncode(std::string_view(reinterpret_cast<const char*>(sum), len));
}

Result<std::string> Sha256Hex(std::string_view data) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), sum, &len, EVP_sha256(), nullptr) != 1 || len != 32) {
    return DigestFailed();
  }
  return HexEncode(std::string_view(reinterpret_cast<const char*>(sum), len));
}

}  // namespace av::base
