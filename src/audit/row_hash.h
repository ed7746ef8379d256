// Per-chain keys and the keyed hash of a current (canon version 2) row.
#ifndef AUDIT_VERIFY_AUDIT_ROW_HASH_H_
#define AUDIT_VERIFY_AUDIT_ROW_HASH_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audit/chain.h"
#include "audit/row.h"
#include "audit/signer.h"
#include "base/error.h"
#include "base/hmac_sha256.h"

namespace av::audit {

// The HMAC key of `chain` under audit key `version`: the audit key itself for the
// pre-tenancy chain; for a workspace chain HKDF-SHA-256 of the audit key with no salt, info
// "audit:" + workspace id, 32 bytes. nullopt when the version is unknown or the derivation
// fails.
std::optional<std::string> ChainKey(const Signer& signer, int64_t version, const Chain& chain);

// The hash of a current row: HMAC-SHA-256 under `key` over PrevHash followed by the
// canonical row form, as 64 lower-case hex digits. Fails with CanonicalRow's error.
base::Result<std::string> SignV2(std::string_view key, const Row& r);

// Computes the hashes of current rows one after another, as SignV2 does, reusing its
// buffers and its keyed HMAC: after the first rows it allocates nothing per row. One hasher
// belongs to one thread.
class RowHasher {
 public:
  RowHasher() = default;
  ~RowHasher();  // wipes the key it holds
  RowHasher(const RowHasher&) = delete;
  RowHasher& operator=(const RowHasher&) = delete;

  // The hash of `r` under `key` as 64 lower-case hex digits, valid until the next call.
  // Fails as SignV2 does.
  base::Result<std::string_view> Hash(std::string_view key, const Row& r);

  // The canonical row form of the row hashed last (what its hash covers after PrevHash);
  // empty after a row of unusual size, whose buffer is not kept.
  std::string_view form() const { return form_; }

 private:
  std::string form_;
  std::string key_;  // the key the HMAC holds
  bool keyed_ = false;
  base::HmacSha256 mac_;
  std::string hex_;  // the last hash, as hex digits
};

}  // namespace av::audit

#endif  // AUDIT_VERIFY_AUDIT_ROW_HASH_H_
