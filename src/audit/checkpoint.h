// The legacy digest over the pre-tenancy chain's legacy rows, and the metadata records of
// the checkpoint row that attests it and of the epoch seal row that closes the chain.
#ifndef AUDIT_VERIFY_AUDIT_CHECKPOINT_H_
#define AUDIT_VERIFY_AUDIT_CHECKPOINT_H_

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "audit/row.h"
#include "base/error.h"

namespace audit {

// A running SHA-256 digest.
class legacyDigest {
 public:
  legacyDigest();
  ~legacyDigest();
  legacyDigest(const legacyDigest&) = delete;
  legacyDigest& operator=(const legacyDigest&) = delete;

  // Feeds `bytes` into the digest. Fails only when the digest cannot be computed.
  base::Status Write(std::string_view bytes);

  // The digest of everything written so far, as 64 lower-case hex digits; the digest goes on
  // accepting bytes afterwards. Fails only when the digest cannot be computed.
  base::Result<std::string> HexSum() const;

 private:
  EVP_MD_CTX* ctx_;
  bool ok_;
};

// Feeds one legacy row into the digest: its stored row form followed by a line feed. Fails
// with "audit: legacy row %s: %w" (the row's id, then the form's error).
base::Status addToDigest(legacyDigest& digest, const row& r);

// What a checkpoint row's metadata attests about the legacy rows before it.
struct checkpointMeta {
  int64_t CoversCanonVersion = 0;  // "covers_canon_version"
  int64_t RowCount = 0;            // "row_count"
  std::string FirstID;             // "first_id"
  std::string LastID;              // "last_id"
  std::string LastHash;            // "last_hash"
  std::string LegacyDigest;        // "legacy_digest"

  bool operator==(const checkpointMeta&) const = default;
};

// What an epoch seal row's metadata attests about the rows before it.
struct sealMeta {
  std::string Epoch;     // "epoch"
  int64_t RowCount = 0;  // "row_count"
  std::string LastID;    // "last_id"
  std::string LastHash;  // "last_hash"
};

// Decode row metadata leniently: member names match with letter case ignored, other
// members are skipped, missing members and null read as zero, the literal null is a record
// of zeros. Fail on empty text, invalid JSON, a value other than an object or null, a member
// of the wrong type, or an integer that is not whole or out of range.
base::Result<checkpointMeta> decodeCheckpointMeta(std::string_view metadata);
base::Result<sealMeta> decodeSealMeta(std::string_view metadata);

}  // namespace audit

#endif  // AUDIT_VERIFY_AUDIT_CHECKPOINT_H_
