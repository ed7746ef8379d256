#include "archive/verify.h"

#include "archive/errors.h"
#include "archive/gzip.h"
#include "archive/lines.h"
#include "archive/read_ahead.h"
#include "archive/row_walk.h"
#include "archive/tar_reader.h"
#include "base/canonical_check.h"
#include "base/sha256.h"
#include "base/text.h"

namespace archive {
namespace {

constexpr int64_t kManifestLimit = 1048576;
constexpr int64_t kAttestationsLimit = 67108864;
constexpr int64_t kReadmeLimit = 1048576;
constexpr size_t kRowBufferSize = 65536;
// Reads of the rows entry queued ahead of the row checks: 2 MiB.
constexpr size_t kReadAheadChunks = 32;

constexpr std::string_view kFormat = "sorrelbay.audit-export/v1";
constexpr std::string_view kStatementType = "sorrelbay.audit.attestation/v1";

bool isDevKey(std::string_view key_id) { return key_id.starts_with("dev-"); }

// Compares an entry's size and digest with what the manifest lists for it.
base::Status checkDigest(const Manifest& m, std::string_view name, int64_t size,
                         const std::string& hex) {
  const FileDigest* listed = nullptr;
  if (m.files) {
    auto it = m.files->find(std::string(name));
    if (it != m.files->end()) listed = &it->second;
  }
  if (listed == nullptr) return std::unexpected(failf("manifest does not list {}", name));
  if (listed->bytes != size || listed->sha256 != hex) {
    return std::unexpected(failf(
        "{} does not match the manifest digest ({} bytes, sha256 {}; manifest says {} bytes, {})",
        name, size, hex, listed->bytes, listed->sha256));
  }
  return base::Ok();
}

// Checks every attestation line (form, records, sequence, links, signature) and their
// count against the manifest; returns the statements in order.
base::Result<std::vector<Statement>> checkAttestations(std::string_view content,
                                                       const std::vector<TrustedKey>& keys,
                                                       Report& report) {
  const Manifest& m = report.Manifest;
  std::vector<Statement> statements;
  std::string expected_prev = m.prev_signature;
  auto lines = splitLines(content);
  AttestationLine line;
  for (size_t i = 0; i < lines.size(); i++) {
    const int64_t n = static_cast<int64_t>(i) + 1;
    if (!base::json::isCanonical(lines[i])) {
      return std::unexpected(
          failf("{} line {} is not in canonical (JCS) form", kAttestationsName, n));
    }
    if (auto st = decodeAttestationLine(lines[i], line); !st) {
      return std::unexpected(failf("{} line {}: {}", kAttestationsName, n, st.error().text()));
    }
    Statement s;
    if (auto st = decodeStatement(line.statement, s); !st) {
      return std::unexpected(
          failf("{} line {}: statement: {}", kAttestationsName, n, st.error().text()));
    }
    if (s.type != kStatementType) {
      return std::unexpected(
          failf("attestation line {}: unknown statement type {}", n, base::Quote(s.type)));
    }
    if (s.workspace_id != m.workspace_id || s.data_plane != m.data_plane) {
      return std::unexpected(
          failf("attestation {} is for workspace {} ({}), the archive for {} ({})", s.seq,
                s.workspace_id, s.data_plane, m.workspace_id, m.data_plane));
    }
    // Computed in 128 bits, so that a hostile first_seq near the top of the range cannot wrap.
    const __int128 want = static_cast<__int128>(m.first_seq) + n - 1;
    if (static_cast<__int128>(s.seq) != want) {
      return std::unexpected(failf(
          "attestation line {} has seq {}, want {} (an attestation is missing or out of order)", n,
          s.seq, want));
    }
    if (s.seq == 1 && !s.prev_signature.empty()) {
      return std::unexpected(failf("attestation 1 names a previous attestation"));
    }
    if (s.prev_signature != expected_prev) {
      return std::unexpected(
          failf("attestation {} does not link to the attestation before it", s.seq));
    }
    if (s.row_count < 1) return std::unexpected(failf("attestation {} covers no rows", s.seq));
    std::string what = fmt::format("attestation {}", s.seq);
    auto ok = verifySig(keys, what, s.key_id, line.signature, line.statement);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) {
      return std::unexpected(
          failf("attestation {}: signature does not match the trusted key for key id {}: the "
                "attestation was changed after it was signed, or signed with a different key",
                s.seq, base::Quote(s.key_id)));
    }
    if (isDevKey(s.key_id)) report.DevKey = true;
    expected_prev = line.signature;
    report.LastSignature = line.signature;
    report.Segments.push_back(SegmentReport{s.seq, s.trigger, s.issued_at, s.first_row_id,
                                            s.last_row_id, s.first_row_at, s.last_row_at,
                                            s.row_count, s.key_id});
    statements.push_back(std::move(s));
  }
  if (static_cast<int64_t>(lines.size()) != m.attestation_count) {
    return std::unexpected(failf("{} holds {} attestations, the manifest says {}",
                                 kAttestationsName, lines.size(), m.attestation_count));
  }
  return statements;
}

// Reads the manifest, the archive's first entry, from `tar`: canonical and decoded, nothing
// more checked yet.
base::Result<Manifest> readManifest(TarReader& tar) {
  auto manifest_text = tar.readEntry(kManifestName, kManifestLimit);
  if (!manifest_text) return std::unexpected(manifest_text.error());
  if (!base::json::isCanonical(*manifest_text)) {
    return std::unexpected(failf("{} is not in canonical (JCS) form", kManifestName));
  }
  Manifest m;
  if (auto st = decodeManifest(*manifest_text, m); !st) {
    return std::unexpected(failf("{}: {}", kManifestName, st.error().text()));
  }
  return m;
}

// The tar reader of the gzip'd archive read from `archive`, or the does-not-verify error.
base::Result<std::unique_ptr<GzipReader>> openGzip(ByteSource& archive) {
  auto gz = GzipReader::Open(archive);
  if (!gz) return std::unexpected(failf("not a gzip archive: {}", gz.error().text()));
  return std::move(*gz);
}

}  // namespace

base::Result<Manifest> ReadManifest(ByteSource& archive) {
  auto gz = openGzip(archive);
  if (!gz) return std::unexpected(gz.error());
  TarReader tar(**gz);
  return readManifest(tar);
}

base::Result<Report> Verify(ByteSource& archive, const std::vector<TrustedKey>& keys) {
  return Verify(archive, keys, VerifyOptions{});
}

base::Result<Report> Verify(ByteSource& archive, const std::vector<TrustedKey>& keys,
                            const VerifyOptions& options) {
  if (keys.empty()) {
    return base::Fail(
        "no public key to verify against: pass --public-key, or use a build with published keys");
  }
  auto gz = openGzip(archive);
  if (!gz) return std::unexpected(gz.error());
  TarReader tar(**gz);

  // The manifest: canonical, decoded, of the known format, signed by a trusted key.
  auto manifest = readManifest(tar);
  if (!manifest) return std::unexpected(manifest.error());
  Report report;
  Manifest& m = report.Manifest;
  m = std::move(*manifest);
  if (m.format != kFormat)
    return std::unexpected(failf("unknown archive format {}", base::Quote(m.format)));
  auto signing = manifestSigningBytes(m);
  if (!signing) return std::unexpected(failf("{}: {}", kManifestName, signing.error().text()));
  auto ok = verifySig(keys, "the manifest", m.key_id, m.signature, *signing);
  if (!ok) return std::unexpected(ok.error());
  if (!*ok) {
    return std::unexpected(
        failf("manifest signature does not match the trusted key for key id {}: the manifest was "
              "changed after it was signed, or signed with a different key",
              base::Quote(m.key_id)));
  }
  report.DevKey = isDevKey(m.key_id);

  // The attestations, then the digests of the two small files.
  std::vector<Statement> statements;
  {
    auto content = tar.readEntry(kAttestationsName, kAttestationsLimit);
    if (!content) return std::unexpected(content.error());
    auto checked = checkAttestations(*content, keys, report);
    if (!checked) return std::unexpected(checked.error());
    statements = std::move(*checked);
    auto digest = base::sha256Hex(*content);
    if (!digest) return std::unexpected(digest.error());
    if (auto st = checkDigest(m, kAttestationsName, static_cast<int64_t>(content->size()), *digest);
        !st) {
      return std::unexpected(st.error());
    }
  }
  {
    auto readme = tar.readEntry(kReadmeName, kReadmeLimit);
    if (!readme) return std::unexpected(readme.error());
    auto digest = base::sha256Hex(*readme);
    if (!digest) return std::unexpected(digest.error());
    if (auto st = checkDigest(m, kReadmeName, static_cast<int64_t>(readme->size()), *digest); !st) {
      return std::unexpected(st.error());
    }
  }

  // The rows, streamed once: the whole-entry digest through the tee, each segment's digest
  // from the accepted lines. Unless asked for the reference order, the entry is inflated,
  // read and digested on a second thread while this one checks the lines.
  if (auto st = tar.expectEntry(kRowsName, 0); !st) return std::unexpected(st.error());
  DigestTee tee(tar.entry());
  RowWalk walk(statements, report, !options.reference, options.progress);
  base::Result<int64_t> count = 0;
  if (options.reference) {
    LineReader reader(tee, kRowBufferSize);
    count = walk.Run(reader);
  } else {
    ReadAhead ahead(tee, kRowBufferSize, kReadAheadChunks);
    LineReader reader(ahead, kRowBufferSize);
    count = walk.Run(reader);
  }
  if (!count) return std::unexpected(count.error());
  if (report.Rows != m.row_count) {
    return std::unexpected(
        failf("{} holds {} rows, the manifest says {}", kRowsName, report.Rows, m.row_count));
  }
  auto rows_file_digest = tee.hexDigest();
  if (!rows_file_digest) return std::unexpected(rows_file_digest.error());
  if (auto st = checkDigest(m, kRowsName, *count, *rows_file_digest); !st) {
    return std::unexpected(st.error());
  }

  // The end: no further entry, nothing but zero padding after the end marker, and no gzip
  // member that starts after it (whatever its header or content, nothing proves it).
  auto next = tar.next();
  if (!next) return std::unexpected(failf("at the end of the archive: {}", next.error().text()));
  if (*next) {
    return std::unexpected(failf("unexpected entry {} after {}", base::Quote(**next), kRowsName));
  }
  if ((*gz)->lastMemberStart() >= tar.endOffset()) {
    return std::unexpected(
        failf("at the end of the archive: a gzip member starts after the tar end marker"));
  }
  return report;
}

}  // namespace archive
