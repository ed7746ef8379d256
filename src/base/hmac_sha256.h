// HMAC-SHA-256 under one key, for many short messages in a row.
#ifndef AUDIT_VERIFY_BASE_HMAC_SHA256_H_
#define AUDIT_VERIFY_BASE_HMAC_SHA256_H_

#include <openssl/sha.h>

#include <array>
#include <string_view>

#include "base/error.h"

namespace av::base {

// An HMAC-SHA-256 (RFC 2104) keyed once for any number of messages. The digest states after
// the padded key blocks are kept and copied for each message, so that a message costs no
// allocation and no hashing of the key blocks. (The library's HMAC, and its digest contexts,
// allocate a new digest state at every restart and copy two of them per message.) One
// object belongs to one thread.
class HmacSha256 {
 public:
  // The tag of one message.
  using Tag = std::array<unsigned char, 32>;

  HmacSha256() = default;
  ~HmacSha256();  // wipes the keyed states
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  // Sets the key, of any length (one longer than a block is hashed first, as the standard
  // says). Fails with "hmac: digest failed" when the digest cannot be computed, as do the
  // calls below; a failure leaves no key set.
  Status SetKey(std::string_view key);

  // Starts a new message under the key.
  Status Start();

  // Feeds `bytes` into the message started last.
  Status Write(std::string_view bytes);

  // The tag of the message started last.
  Result<Tag> Finish();

 private:
  SHA256_CTX inner_start_{};  // after the key block xor 0x36
  SHA256_CTX outer_start_{};  // after the key block xor 0x5c
  SHA256_CTX message_{};      // the message under way
  bool keyed_ = false;
};

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_HMAC_SHA256_H_
