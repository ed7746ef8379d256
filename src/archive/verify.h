// Offline verification of one export archive, end to end, in one pass.
#ifndef AUDIT_VERIFY_ARCHIVE_VERIFY_H_
#define AUDIT_VERIFY_ARCHIVE_VERIFY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "archive/keys.h"
#include "archive/progress.h"
#include "archive/records.h"
#include "archive/source.h"
#include "base/error.h"

namespace av::archive {

// What one attestation statement covers, copied once it passed its own checks.
struct SegmentReport {
  int64_t Seq = 0;
  std::string Trigger;
  std::string IssuedAt;
  std::string FirstRowID;
  std::string LastRowID;
  std::string FirstRowAt;
  std::string LastRowAt;
  int64_t Rows = 0;
  std::string KeyID;
};

// What a successful verification proved.
struct Report {
  ::av::archive::Manifest Manifest;     // the decoded manifest, signature included
  std::vector<SegmentReport> Segments;  // one per attestation, in archive order
  int64_t Rows = 0;                     // sum of the statements' row counts
  std::string FirstPrevHash;            // prev_hash of the first row line; empty without rows
  bool DevKey = false;                  // a "dev-" key signed the manifest or a statement
  // What the next export of the workspace continues from.
  std::string LastSignature;  // signature text of the last attestation line; empty without one
  std::string LastHash;       // hash of the last row line; empty without rows
};

// Verifies the archive read from `archive` (positioned at its start) against `keys`.
// Returns the Report, or: the plain error "no public key to verify against: ..." when
// `keys` is empty; an unknown-key error when a signature names a key id that no key
// answers for; otherwise a does-not-verify error naming the first fault found. Reading
// stops at the first failure; the stream is neither closed nor rewound.
base::Result<Report> Verify(ByteSource& archive, const std::vector<TrustedKey>& keys);

// Reads only the manifest of the archive read from `archive` (positioned at its start),
// decoded but not checked against any key, and nothing after it: enough to put archives in
// order before each is verified. Fails with the does-not-verify error Verify gives for the
// same bytes (not gzip, no manifest first, not canonical, not decodable).
base::Result<Manifest> ReadManifest(ByteSource& archive);

// How Verify does its work; the outcome is the same either way.
struct VerifyOptions {
  // Read and check the rows on the calling thread alone, each line checked and then decoded
  // in two steps: the plain order that the faster way must reproduce, kept for tests that
  // hold one against the other.
  bool reference = false;
  // Told of every row checked, when not null.
  Progress* progress = nullptr;
};

// Verify, done the way `options` asks.
base::Result<Report> Verify(ByteSource& archive, const std::vector<TrustedKey>& keys,
                            const VerifyOptions& options);

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_VERIFY_H_
