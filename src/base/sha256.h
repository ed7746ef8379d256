// SHA-256 digests, fed in one piece or several. Every library call is checked: a digest the
// library could not compute is an error, never a wrong value.
#ifndef AUDIT_VERIFY_BASE_SHA256_H_
#define AUDIT_VERIFY_BASE_SHA256_H_

#include <openssl/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace av::base {

// A running SHA-256 digest. A library failure at any step is kept: every later Write and
// HexSum fails too, until Reset succeeds.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Feeds `bytes` into the digest. Fails with "sha256: digest failed" when the library
  // cannot compute it.
  Status Write(std::string_view bytes);

  // The digest of everything written so far, as 64 lower-case hex digits; the digest goes on
  // accepting bytes afterwards. Fails with "sha256: digest failed".
  Result<std::string> HexSum() const;

  // Starts a new digest of nothing. Fails with "sha256: digest failed".
  Status Reset();

 private:
  EVP_MD_CTX* ctx_;
  bool ok_ = false;
};

// The SHA-256 of `data` as 64 lower-case hex digits. Fails with "sha256: digest failed".
Result<std::string> Sha256Hex(std::string_view data);

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_SHA256_H_
