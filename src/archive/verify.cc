#include "archive/verify.h"

#include "archive/digest_tee.h"
#include "archive/errors.h"
#include "archive/gzip.h"
#include "archive/lines.h"
#include "archive/read_ahead.h"
#include "archive/row_walk.h"
#include "archive/tar_reader.h"
#include "base/canonical_check.h"
#include "base/sha256.h"
#include "base/text.h"

namespace av::archive {
namespace {

constexpr int64_t kManifestLimit = 1048576;
constexpr int64_t kAttestationsLimit = 67108864;
constexpr int64_t kReadmeLimit = 1048576;
constexpr size_t kRowBufferSize = 65536;
// Reads of the rows entry queued ahead of the row checks: 2 MiB.
constexpr size_t kReadAheadChunks = 32;

constexpr std::string_view kFormat = "sorrelbay.audit-export/v1";
constexpr std::string_view kStatementType = "sorrelbay.audit.attestation/v1";

bool IsDevKey(std::string_view key_id) { return key_id.starts_with("dev-"); }

// Compares an entry's size and digest with what the manifest lists for it.
base::Status CheckDigest(const Manifest& m, std::string_view name, int64_t size,
                         const std::string& hex) {
  const FileDigest* listed = nullptr;
  if (m.files) {
    auto it = m.files->find(std::string(name));
    if (it != m.files->end()) listed = &it->second;
  }
  if (listed == nullptr) return base::Fail(Failf("manifest does not list {}", name));
  if (listed->bytes != size || listed->sha256 != hex) {
    return base::Fail(Failf(
        "{} does not match the manifest digest ({} bytes, sha256 {}; manifest says {} bytes, {})",
        name, size, hex, listed->bytes, listed->sha256));
  }
  return base::Ok();
}

// Checks every attestation line (form, records, sequence, links, signature) and their
// count against the manifest; returns the statements in order.
base::Result<std::vector<Statement>> CheckAttestations(std::string_view content,
                                                       const std::vector<TrustedKey>& keys,
                                                       Report& report) {
  const Manifest& m = report.Manifest;
  std::vector<Statement> statements;
  std::string expected_prev = m.prev_signature;
  auto lines = SplitLines(content);
  AttestationLine line;
  for (size_t i = 0; i < lines.size(); i++) {
    const int64_t n = static_cast<int64_t>(i) + 1;
    if (!base::json::IsCanonical(lines[i])) {
      return base::Fail(Failf("{} line {} is not in canonical (JCS) form", kAttestationsName, n));
    }
    if (auto st = DecodeAttestationLine(lines[i], line); !st) {
      return base::Fail(Failf("{} line {}: {}", kAttestationsName, n, st.error().text()));
    }
    Statement s;
    if (auto st = DecodeStatement(line.statement, s); !st) {
      return base::Fail(
          Failf("{} line {}: statement: {}", kAttestationsName, n, st.error().text()));
    }
    if (s.type != kStatementType) {
      return base::Fail(
          Failf("attestation line {}: unknown statement type {}", n, base::Quote(s.type)));
    }
    if (s.workspace_id != m.workspace_id || s.data_plane != m.data_plane) {
      return base::Fail(Failf("attestation {} is for workspace {} ({}), the archive for {} ({})",
                              s.seq, s.workspace_id, s.data_plane, m.workspace_id, m.data_plane));
    }
    // Computed in 128 bits, so that a hostile first_seq near the top of the range cannot wrap.
    const __int128 want = static_cast<__int128>(m.first_seq) + n - 1;
    if (static_cast<__int128>(s.seq) != want) {
      return base::Fail(Failf(
          "attestation line {} has seq {}, want {} (an attestation is missing or out of order)", n,
          s.seq, want));
    }
    if (s.seq == 1 && !s.prev_signature.empty()) {
      return base::Fail(Failf("attestation 1 names a previous attestation"));
    }
    if (s.prev_signature != expected_prev) {
      return base::Fail(Failf("attestation {} does not link to the attestation before it", s.seq));
    }
    if (s.row_count < 1) return base::Fail(Failf("attestation {} covers no rows", s.seq));
    std::string what = fmt::format("attestation {}", s.seq);
    auto ok = VerifySig(keys, what, s.key_id, line.signature, line.statement);
    if (!ok) return base::Fail(ok.error());
    if (!*ok) {
      return base::Fail(
          Failf("attestation {}: signature does not match the trusted key for key id {}: the "
                "attestation was changed after it was signed, or signed with a different key",
                s.seq, base::Quote(s.key_id)));
    }
    if (IsDevKey(s.key_id)) report.DevKey = true;
    expected_prev = line.signature;
    report.LastSignature = line.signature;
    report.Segments.push_back(SegmentReport{s.seq, s.trigger, s.issued_at, s.first_row_id,
                                            s.last_row_id, s.first_row_at, s.last_row_at,
                                            s.row_count, s.key_id});
    statements.push_back(std::move(s));
  }
  if (static_cast<int64_t>(lines.size()) != m.attestation_count) {
    return base::Fail(Failf("{} holds {} attestations, the manifest says {}", kAttestationsName,
                            lines.size(), m.attestation_count));
  }
  return statements;
}

// Reads the manifest, the archive's first entry, from `tar`: canonical and decoded, nothing
// more checked yet.
base::Result<Manifest> ReadManifestEntry(TarReader& tar) {
  auto manifest_text = tar.ReadEntry(kManifestName, kManifestLimit);
  if (!manifest_text) return base::Fail(manifest_text.error());
  if (!base::json::IsCanonical(*manifest_text)) {
    return base::Fail(Failf("{} is not in canonical (JCS) form", kManifestName));
  }
  Manifest m;
  if (auto st = DecodeManifest(*manifest_text, m); !st) {
    return base::Fail(Failf("{}: {}", kManifestName, st.error().text()));
  }
  return m;
}

// The tar reader of the gzip'd archive read from `archive`, or the does-not-verify error.
base::Result<std::unique_ptr<GzipReader>> OpenGzip(ByteSource& archive) {
  auto gz = GzipReader::Open(archive);
  if (!gz) return base::Fail(Failf("not a gzip archive: {}", gz.error().text()));
  return std::move(*gz);
}

}  // namespace

base::Result<Manifest> ReadManifest(ByteSource& archive) {
  auto gz = OpenGzip(archive);
  if (!gz) return base::Fail(gz.error());
  TarReader tar(**gz);
  return ReadManifestEntry(tar);
}

base::Result<Report> Verify(ByteSource& archive, const std::vector<TrustedKey>& keys) {
  return Verify(archive, keys, VerifyOptions{});
}

namespace {

// The manifest, the archive's first entry: canonical, decoded, of the known format, signed by
// one of `keys`. Sets the report's manifest and whether a development key signed it.
base::Status VerifyManifest(TarReader& tar, const std::vector<TrustedKey>& keys, Report& report) {
  auto manifest = ReadManifestEntry(tar);
  if (!manifest) return base::Fail(manifest.error());
  Manifest& m = report.Manifest;
  m = std::move(*manifest);
  if (m.format != kFormat)
    return base::Fail(Failf("unknown archive format {}", base::Quote(m.format)));
  auto signing = ManifestSigningBytes(m);
  if (!signing) return base::Fail(Failf("{}: {}", kManifestName, signing.error().text()));
  auto ok = VerifySig(keys, "the manifest", m.key_id, m.signature, *signing);
  if (!ok) return base::Fail(ok.error());
  if (!*ok) {
    return base::Fail(
        Failf("manifest signature does not match the trusted key for key id {}: the manifest was "
              "changed after it was signed, or signed with a different key",
              base::Quote(m.key_id)));
  }
  report.DevKey = IsDevKey(m.key_id);
  return base::Ok();
}

// The two small entries after the manifest: the attestations, checked against `keys` (their
// statements returned), then the readme; each must have the digest and size the manifest
// gives it.
base::Result<std::vector<Statement>> VerifySmallEntries(TarReader& tar,
                                                        const std::vector<TrustedKey>& keys,
                                                        Report& report) {
  const Manifest& m = report.Manifest;
  std::vector<Statement> statements;
  {
    auto content = tar.ReadEntry(kAttestationsName, kAttestationsLimit);
    if (!content) return base::Fail(content.error());
    auto checked = CheckAttestations(*content, keys, report);
    if (!checked) return base::Fail(checked.error());
    statements = std::move(*checked);
    auto digest = base::Sha256Hex(*content);
    if (!digest) return base::Fail(digest.error());
    if (auto st = CheckDigest(m, kAttestationsName, static_cast<int64_t>(content->size()), *digest);
        !st) {
      return base::Fail(st.error());
    }
  }
  auto readme = tar.ReadEntry(kReadmeName, kReadmeLimit);
  if (!readme) return base::Fail(readme.error());
  auto digest = base::Sha256Hex(*readme);
  if (!digest) return base::Fail(digest.error());
  if (auto st = CheckDigest(m, kReadmeName, static_cast<int64_t>(readme->size()), *digest); !st) {
    return base::Fail(st.error());
  }
  return statements;
}

// The rows, streamed once: the whole-entry digest through the tee, each segment's digest from
// the accepted lines (RowWalk, against `statements`); the count and the entry's digest must be
// the manifest's. Unless asked for the reference order, the entry is inflated, read and
// digested on a second thread while this one checks the lines.
base::Status VerifyRows(TarReader& tar, const std::vector<Statement>& statements,
                        const VerifyOptions& options, Report& report) {
  const Manifest& m = report.Manifest;
  if (auto st = tar.ExpectEntry(kRowsName, 0); !st) return base::Fail(st.error());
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
  if (!count) return base::Fail(count.error());
  if (report.Rows != m.row_count) {
    return base::Fail(
        Failf("{} holds {} rows, the manifest says {}", kRowsName, report.Rows, m.row_count));
  }
  auto rows_file_digest = tee.HexDigest();
  if (!rows_file_digest) return base::Fail(rows_file_digest.error());
  if (auto st = CheckDigest(m, kRowsName, *count, *rows_file_digest); !st) {
    return base::Fail(st.error());
  }
  return base::Ok();
}

}  // namespace

base::Result<Report> Verify(ByteSource& archive, const std::vector<TrustedKey>& keys,
                            const VerifyOptions& options) {
  if (keys.empty()) {
    return base::Fail(
        "no public key to verify against: pass --public-key, or use a build with published keys");
  }
  auto gz = OpenGzip(archive);
  if (!gz) return base::Fail(gz.error());
  TarReader tar(**gz);
  Report report;
  if (auto st = VerifyManifest(tar, keys, report); !st) return base::Fail(st.error());
  auto statements = VerifySmallEntries(tar, keys, report);
  if (!statements) return base::Fail(statements.error());
  if (auto st = VerifyRows(tar, *statements, options, report); !st) {
    return base::Fail(st.error());
  }

  // The end: no further entry, nothing but zero padding after the end marker, and no gzip
  // member that starts after it (whatever its header or content, nothing Proves it).
  auto next = tar.Next();
  if (!next) return base::Fail(Failf("at the end of the archive: {}", next.error().text()));
  if (*next) {
    return base::Fail(Failf("unexpected entry {} after {}", base::Quote(**next), kRowsName));
  }
  if ((*gz)->LastMemberStart() >= tar.EndOffset()) {
    return base::Fail(
        Failf("at the end of the archive: a gzip member starts after the tar end marker"));
  }
  return report;
}

}  // namespace av::archive
