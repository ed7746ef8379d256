// The archive road: verifies an export archive offline and reports the verdict. The pieces
// below the command itself are shared with the series command.
#ifndef AUDIT_VERIFY_CLI_ARCHIVE_COMMAND_H_
#define AUDIT_VERIFY_CLI_ARCHIVE_COMMAND_H_

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "archive/keys.h"
#include "archive/verify.h"
#include "base/error.h"
#include "cli/exit_status.h"
#include "cli/progress.h"
#include "cli/report.h"

namespace av::cli {

// Verifies the archive at `archive_path` against the key given as hex text or in a key
// file, or else against the published keys. Writes the report, the "NOT VERIFIED:" line or
// the unknown-key notice to `out` and operational failures to `err`. Returns kSuccess when
// verified, kNotIntact when the archive does not verify, kNotVerifiable when no verification
// was possible, kUnknownKey for a signing key not trusted. An empty text counts as not given.
// The archive file is closed before it returns. `output` picks the text or JSON form and
// whether a progress line is drawn on `err`.
ExitStatus VerifyArchive(std::ostream& out, std::ostream& err, const std::string& archive_path,
                         const std::string& public_key, const std::string& public_key_file,
                         const Output& output = {});

// The keys an archive run trusts: the one key given as hex text or read from a key file,
// or else the published keys; an empty text counts as not given. Fails with "--public-key
// and --public-key-file are mutually exclusive", the key file's error wrapped as "public key
// file", the key's wrapped as "--public-key", or the published list's error; the run then
// ends with status 2.
base::Result<std::vector<archive::TrustedKey>> ChooseKeys(const std::string& public_key,
                                                          const std::string& public_key_file);

// An archive file that verified: what the verification proved, and the SHA-256 of the
// file's bytes as 64 lower-case hex digits, so that a report names exactly what it speaks for.
struct VerifiedFile {
  archive::Report Report;
  std::string Sha256;
};

// Opens the archive at `path` and verifies it against `keys`, drawing the bytes read and
// rows checked on `progress` when it is given and enabled. The file's digest is taken from
// the bytes the verification reads, in the same pass. Returns the report and the digest, or
// the error of the verification, or archive::FileSource::Open's error when the file cannot
// be opened, or "sha256: digest failed". The file is closed before it returns.
base::Result<VerifiedFile> VerifyFile(const std::string& path,
                                      const std::vector<archive::TrustedKey>& keys,
                                      ProgressLine* progress = nullptr);

// Reads only the manifest of the archive at `path` (archive::ReadManifest). Fails with its
// error, or with archive::FileSource::Open's when the file cannot be opened.
base::Result<archive::Manifest> ReadManifestFile(const std::string& path);

// A hash text for display: its first 16 bytes and "…" when longer, "(none)" when empty,
// otherwise unchanged.
std::string ShortHash(std::string_view hash);

// A statement of what a verification proves or does not prove, as the lines the text
// report prints it in (without their indent).
using Statement = std::vector<std::string>;

// What is said of rows from before the first attestation, whose segment is `first` (null
// without attestations).
Statement BeforeFirstAttestation(const archive::SegmentReport* first);

// What is said of the per-row HMAC, which only the database run can recompute.
Statement HMACStatement();

// Writes the closing sections of a text report: "What this proves:" and "What it does not
// prove:", each followed by its statements' lines indented by two spaces, then the
// development-key note when `dev_key` is set.
void PrintProofs(std::ostream& out, const std::vector<Statement>& proves,
                 const std::vector<Statement>& does_not_prove, bool dev_key);

// The statements for the JSON report: one string each, its lines joined by spaces.
base::json::Value StatementsToJSON(const std::vector<Statement>& statements);

// The "archive" member of the JSON report of the archive file `path` that verified as `v`:
// every field of the text report, the file's name as given ("file") and its digest ("sha256").
base::json::Value ArchiveToJSON(const std::string& path, const VerifiedFile& v);

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_ARCHIVE_COMMAND_H_
