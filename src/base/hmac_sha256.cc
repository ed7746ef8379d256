// The low-level SHA-256 calls are the library's only way to restart a digest from a kept
// state without allocating; they are deprecated in favour of the digest contexts, which
// allocate at every restart.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "base/hmac_sha256.h"

#include <openssl/crypto.h>

#include <cstring>

namespace av::base {
namespace {

constexpr size_t kBlock = 64;

std::unexpected<Error> DigestFailed() { return Fail("hmac: digest failed"); }

// Starts `ctx` on the key block `pad` with every byte xor'ed with `mask`.
bool StartPadded(SHA256_CTX* ctx, const unsigned char* pad, unsigned char mask) {
  unsigned char block[kBlock];
  for (size_t i = 0; i < kBlock; i++) block[i] = pad[i] ^ mask;
  const bool ok = SHA256_Init(ctx) == 1 && SHA256_Update(ctx, block, kBlock) == 1;
  OPENSSL_cleanse(block, sizeof block);
  return ok;
}

}  // namespace

HmacSha256::~HmacSha256() {
  OPENSSL_cleanse(&inner_start_, sizeof inner_start_);
  OPENSSL_cleanse(&outer_start_, sizeof outer_start_);
  OPENSSL_cleanse(&message_, sizeof message_);
}

Status HmacSha256::SetKey(std::string_view key) {
  keyed_ = false;
  unsigned char pad[kBlock] = {};
  bool ok = true;
  if (key.size() <= kBlock) {
    std::memcpy(pad, key.data(), key.size());
  } else {
    SHA256_CTX ctx;
    ok = SHA256_Init(&ctx) == 1 && SHA256_Update(&ctx, key.data(), key.size()) == 1 &&
         SHA256_Final(pad, &ctx) == 1;
    OPENSSL_cleanse(&ctx, sizeof ctx);
  }
  ok = ok && StartPadded(&inner_start_, pad, 0x36) && StartPadded(&outer_start_, pad, 0x5c);
  OPENSSL_cleanse(pad, sizeof pad);
  if (!ok) return DigestFailed();
  keyed_ = true;
  return Ok();
}

Status HmacSha256::Start() {
  if (!keyed_) return DigestFailed();
  message_ = inner_start_;
  return Ok();
}

Status HmacSha256::Write(std::string_view bytes) {
  if (!keyed_ || SHA256_Update(&message_, bytes.data(), bytes.size()) != 1) {
    return DigestFailed();
  }
  return Ok();
}

Result<HmacSha256::Tag> HmacSha256::Finish() {
  Tag inner{};
  Tag tag{};
  if (!keyed_ || SHA256_Final(inner.data(), &message_) != 1) return DigestFailed();
  message_ = outer_start_;
  if (SHA256_Update(&message_, inner.data(), inner.size()) != 1 ||
      SHA256_Final(tag.data(), &message_) != 1) {
    return DigestFailed();
  }
  return tag;
}

}  // namespace av::base
