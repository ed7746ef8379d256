// Writes audit export archives for tests, benchmarks and the demo: the platform's exporter in
// miniature. It computes every digest, signing text and signature itself (OpenSSL), and
// writes its own tar (libarchive's writer, or raw headers for hostile entries) and gzip
// (zlib), so that a fault in the verifier's reading or checking cannot hide behind the same
// fault here. Named faults produce each way an archive can fail to verify.
#ifndef AUDIT_VERIFY_TESTS_SUPPORT_ARCHIVE_WRITER_H_
#define AUDIT_VERIFY_TESTS_SUPPORT_ARCHIVE_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace av::testing_support {

// An Ed25519 signing key made from a 32-byte seed.
struct SigningKey {
  std::string key_id;
  std::string seed;  // 32 bytes

  // A key whose seed is SHA-256 of `name`, so tests and the demo get stable keys.
  static SigningKey FromName(std::string key_id, std::string_view name);
  // A key from 64 hex digits of seed; aborts on a malformed seed.
  static SigningKey FromSeedHex(std::string key_id, std::string_view seed_hex);

  // The public key as 64 lower-case hex digits.
  std::string PublicHex() const;
  // The signature of `message` as 128 lower-case hex digits.
  std::string SignHex(std::string_view message) const;
};

// What to write. Every text is written as it stands.
struct ArchivePlan {
  std::string export_id = "exp_20261202_0001";
  std::string workspace_id = "ws_7f3a";
  std::string data_plane = "live";
  std::string period_from = "2026-11-01T00:00:00Z";
  std::string period_to = "2026-12-01T00:00:00Z";
  std::string generated_at = "2026-12-02T08:00:00Z";
  int64_t first_seq = 1;
  // The signature text of the attestation before the first one; when empty and first_seq is
  // above 1, the writer signs a stand-in for it.
  std::string prev_signature;
  std::vector<int64_t> segments = {3, 2};  // rows per attestation, oldest first
  int64_t first_row = 1;  // the first row's place in the workspace's chain (its id and time)
  int64_t first_issued_day =
      1;  // day of November 2026 the first attestation is issued; +1 per attestation
  // The prev_hash of the first row; the rows before the archive are not in it.
  std::string first_prev_hash = std::string(64, '0');
  SigningKey manifest_key = SigningKey::FromName("kid-test-0001", "test manifest key");
  SigningKey statement_key = SigningKey::FromName("kid-test-0001", "test manifest key");
  size_t row_padding = 0;  // extra bytes of payload per row (benchmark rows)
  // Rows carry a `metadata` member of nested objects, arrays and fractional numbers, as the
  // platform's rows do, instead of the plain payload alone.
  bool nested_metadata = false;
  int gzip_level = 6;
  std::string fault;  // one of Faults(), or empty for a sound archive
};

// A named fault with a short description.
struct FaultInfo {
  std::string_view name;
  std::string_view description;
};

// Every fault the writer can produce.
const std::vector<FaultInfo>& Faults();

// True when `name` is empty or one of Faults().
bool KnownFault(std::string_view name);

// Every way NextExport can break the link between two consecutive exports.
const std::vector<FaultInfo>& LinkFaults();

// True when `name` is empty or one of LinkFaults().
bool KnownLinkFault(std::string_view name);

// The plan of the export that continues `prev` in its workspace's chain: the same
// workspace, data plane, keys, segment sizes and texts, with first_seq, prev_signature,
// first_row and first_prev_hash right after prev's last attestation and row, as prev is
// written without its fault. `link_fault` (one of LinkFaults(), or empty) breaks one link.
// Aborts the test on an unknown link fault.
ArchivePlan NextExport(const ArchivePlan& prev, std::string_view link_fault = "");

// Writes the archive to `out` in bounded memory (rows are generated twice rather than held).
// Returns false, with *error set, when writing fails or the plan is unusable.
bool WriteArchive(const ArchivePlan& plan, std::FILE* out, std::string* error);

// The archive as bytes; aborts the test on failure.
std::string ArchiveBytes(const ArchivePlan& plan);

// Writes ArchiveBytes(plan) to a file in `dir` named `name` and returns its path.
std::string WriteArchiveFile(const ArchivePlan& plan, const std::string& dir,
                             const std::string& name);

// The lower-case hex SHA-256 of `data`.
std::string Sha256HexOf(std::string_view data);

// The id of the row at 1-based position `i` of an archive's rows, e.g. "row_00000001".
std::string RowId(int64_t i);

}  // namespace av::testing_support

#endif  // AUDIT_VERIFY_TESTS_SUPPORT_ARCHIVE_WRITER_H_
