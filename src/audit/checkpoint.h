// The legacy digest over the pre-tenancy chain's legacy rows, and the metadata records of
// the checkpoint row that attests it and of the epoch seal row that closes the chain.
#ifndef AUDIT_VERIFY_AUDIT_CHECKPOINT_H_
#define AUDIT_VERIFY_AUDIT_CHECKPOINT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "audit/row.h"
#include "base/error.h"
#include "base/sha256.h"

namespace av::audit {

// The running SHA-256 digest of the legacy rows.
using LegacyDigest = base::Sha256;

// Feeds one legacy row into the digest: its stored row form followed by a line feed. Fails
// with the form's error wrapped as "audit: legacy row " + the row's id + ": " + its text.
base::Status AddToDigest(LegacyDigest& digest, const Row& r);

// What a checkpoint row's metadata attests about the legacy rows before it.
struct CheckpointMeta {
  int64_t CoversCanonVersion = 0;  // "covers_canon_version"
  int64_t RowCount = 0;            // "row_count"
  std::string FirstID;             // "first_id"
  std::string LastID;              // "last_id"
  std::string LastHash;            // "last_hash"
  std::string LegacyDigest;        // "legacy_digest"

  bool operator==(const CheckpointMeta&) const = default;
};

// What an epoch seal row's metadata attests about the rows before it.
struct SealMeta {
  std::string Epoch;     // "epoch"
  int64_t RowCount = 0;  // "row_count"
  std::string LastID;    // "last_id"
  std::string LastHash;  // "last_hash"
};

// Decode row metadata leniently: member names match with letter case ignored, other
// members are skipped, missing members and null read as zero, the literal null is a record
// of zeros. Fail on empty text, invalid JSON, a value other than an object or null, a member
// of the wrong type, or an integer that is not whole or out of range.
base::Result<CheckpointMeta> DecodeCheckpointMeta(std::string_view metadata);
base::Result<SealMeta> DecodeSealMeta(std::string_view metadata);

}  // namespace av::audit

#endif  // AUDIT_VERIFY_AUDIT_CHECKPOINT_H_
