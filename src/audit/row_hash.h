// Per-chain keys and the keyed hash of a current (canon version 2) row.
#ifndef AUDIT_VERIFY_AUDIT_ROW_HASH_H_
#define AUDIT_VERIFY_AUDIT_ROW_HASH_H_

#include <cstdint>
#include <optional>
#include <string>

#include "audit/chain.h"
#include "audit/row.h"
#include "audit/signer.h"
#include "base/error.h"

namespace audit {

// The HMAC key of `chain` under audit key `version`: the audit key itself for the
// pre-tenancy chain; for a workspace chain HKDF-SHA-256 of the audit key with no salt, info
// "audit:" + workspace id, 32 bytes. nullopt when the version is unknown or the derivation
// fails.
std::optional<std::string> chainKey(const Signer& signer, int64_t version, const Chain& chain);

// The hash of a current row: HMAC-SHA-256 under `key` over PrevHash followed by the
// canonical row form, as 64 lower-case hex digits. Fails with canonicalRow's error.
base::Result<std::string> signV2(std::string_view key, const row& r);

}  // namespace audit

#endif  // AUDIT_VERIFY_AUDIT_ROW_HASH_H_
