// The records held in an export archive, their lenient decoding and the bytes that the
// manifest signature covers.
#ifndef AUDIT_VERIFY_ARCHIVE_RECORDS_H_
#define AUDIT_VERIFY_ARCHIVE_RECORDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace av::archive {

// The names of the four entries, in archive order.
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kAttestationsName = "attestations.jsonl";
inline constexpr std::string_view kReadmeName = "README.md";
inline constexpr std::string_view kRowsName = "rows.jsonl";

// Length and SHA-256 (64 lower-case hex digits) of one entry's content.
struct FileDigest {
  int64_t bytes = 0;
  std::string sha256;
};

// The content of manifest.json. `files` is absent when the manifest has none (or null).
struct Manifest {
  std::string format;
  std::string export_id;
  std::string workspace_id;
  std::string data_plane;
  std::string period_from;
  std::string period_to;
  std::string generated_at;
  int64_t first_seq = 0;
  std::string prev_signature;
  int64_t row_count = 0;
  int64_t attestation_count = 0;
  std::optional<std::map<std::string, FileDigest>> files;
  std::string key_id;
  std::string signature;
};

// One line of attestations.jsonl: the statement as its raw text, which the signature
// covers byte for byte, and the hex signature.
struct AttestationLine {
  std::string statement;
  std::string signature;
};

// An attestation statement: one attested segment of the workspace's row chain.
struct Statement {
  std::string type;
  std::string workspace_id;
  std::string data_plane;
  int64_t seq = 0;
  std::string trigger;
  std::string first_row_id;
  std::string last_row_id;
  std::string first_row_at;
  std::string last_row_at;
  int64_t row_count = 0;
  std::string head_hash;
  std::string rows_digest;
  std::string prev_signature;
  std::string issued_at;
  std::string key_id;
};

// The three members of a row line that the verifier reads.
struct RowLine {
  std::string id;
  std::string prev_hash;
  std::string hash;
};

// Lenient decoders: unknown members are ignored, a missing or null member leaves the field
// empty, a member name matches a field differing only in letter case when no exact match
// exists, integer fields take only whole numbers within 64 bits. Each fails with the
// decoder's message; the output record is reset first.
base::Status DecodeManifest(std::string_view text, Manifest& out);
base::Status DecodeAttestationLine(std::string_view text, AttestationLine& out);
base::Status DecodeStatement(std::string_view text, Statement& out);
base::Status DecodeRowLine(std::string_view text, RowLine& out);

// IsCanonical and DecodeRowLine in one pass over `text`, allocating nothing for rows whose
// three members are plain strings (or null or absent) once `out` has room for them. Returns
// false when the text is not canonical (`out` is then unspecified), true when it decoded,
// or DecodeRowLine's error.
base::Result<bool> CheckRowLine(std::string_view text, RowLine& out);

// The bytes the manifest signature covers: the canonical form of the decoded manifest with
// its signature left out (all thirteen other members, `files` as null when absent). Fails
// with the serialiser's or the canonicaliser's error.
base::Result<std::string> ManifestSigningBytes(const Manifest& m);

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_RECORDS_H_
