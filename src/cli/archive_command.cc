/*
 * Runs the archive verification command. ChooseKeys picks the trusted public keys from a flag, a
 * key file or the published set. VerifyFile reads the archive once, through a digesting and
 * byte-counting chain of sources, while the verifier checks it. VerifyArchive hands the result to
 * a Reporter both as JSON and as a text report. Both outputs take their proof statements from the
 * same Proves and DoesNotProve lists, so they carry the same wording; texts taken from the archive
 * are escaped before the text report prints them.
 */
#include "cli/archive_command.h"

#include <atomic>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "archive/digest_tee.h"
#include "archive/errors.h"
#include "archive/keys.h"
#include "archive/lines.h"
#include "archive/source.h"
#include "archive/verify.h"
#include "base/text.h"
#include "cli/failure.h"
#include "cli/progress.h"
#include "cli/report.h"

namespace av::cli {

// An empty hash shows as "(none)". Hashes longer than 16 bytes keep their first 16 plus an
// ellipsis, so a 64-digit hex hash shows 16 digits and "…".
std::string ShortHash(std::string_view hash) {
  if (hash.empty()) return "(none)";
  if (hash.size() > 16) return std::string(hash.substr(0, 16)) + "\u2026";
  return std::string(hash);
}

namespace {

// Printed after the proofs only when the report's DevKey flag is set.
constexpr std::string_view kDevKeyNote =
    "NOTE: signed with a development key (dev-\u2026). It is not a published production key.\n";

}  // namespace

// Names the issue time of the first segment when that segment has Seq 1. With no segments, or a
// first Seq other than 1, a general line is given instead.
Statement BeforeFirstAttestation(const archive::SegmentReport* first) {
  if (first != nullptr && first->Seq == 1) {
    return {
        fmt::format("Rows written before {} were attested only from that moment, when the first",
                    first->IssuedAt),
        "attestation was issued; nothing here speaks for them before it."};
  }
  return {"Anything about a row before the attestation covering it was issued."};
}

Statement HMACStatement() {
  return {
      "The per-row HMAC can only be recomputed with Sorrelbay's audit secret (audit-verify "
      "without --archive)."};
}

namespace {

// One statement spread over three lines; the JSON form joins them into one text.
std::vector<Statement> Proves() {
  return {{"Every row above is exactly as it was when the attestation covering it was issued,",
           "no row was removed from or added to an attested segment, and the segments are",
           "consecutive in the workspace's chain."}};
}

std::vector<Statement> DoesNotProve(const archive::Report& r) {
  // Passes null when the report has no segments, which selects the general statement.
  return {BeforeFirstAttestation(r.Segments.empty() ? nullptr : &r.Segments.front()),
          {fmt::format("The link from the first row back to the row before it (prev_hash {}) is "
                       "outside this archive.",
                       ShortHash(r.FirstPrevHash))},
          HMACStatement()};
}

void PrintStatements(std::ostream& out, const std::vector<Statement>& statements) {
  for (const Statement& st : statements) {
    // Each line of each statement is indented by two spaces, with no blank line between
    // statements.
    for (const std::string& line : st) out << "  " << line << "\n";
  }
}

}  // namespace

void PrintProofs(std::ostream& out, const std::vector<Statement>& proves,
                 const std::vector<Statement>& does_not_prove, bool dev_key) {
  out << "What this proves:\n";
  PrintStatements(out, proves);
  out << "What it does not prove:\n";
  PrintStatements(out, does_not_prove);
  if (dev_key) out << kDevKeyNote;
}

base::json::Value StatementsToJSON(const std::vector<Statement>& statements) {
  std::vector<base::json::Value> out;
  for (const Statement& st : statements) {
    std::string joined;
    // Joins lines with one space: {"a,", "b"} becomes "a, b".
    for (const std::string& line : st) joined += (joined.empty() ? "" : " ") + line;
    out.push_back(TextToJSON(joined));
  }
  return base::json::Value::Array(std::move(out));
}

namespace {

// The text report of the archive file `path` that verified as `v`.
std::string ReportText(const std::string& path, const VerifiedFile& v) {
  const archive::Report& r = v.Report;
  const archive::Manifest& m = r.Manifest;
  // The texts are the archive's: escaped, none can start a line of its own or steer the
  // terminal.
  auto e = [](std::string_view text) { return base::EscapeControls(text); };
  std::ostringstream out;
  out << fmt::format("VERIFIED: audit export {}\n", e(m.export_id));
  out << fmt::format("  file        {}, sha256 {}\n", e(path), v.Sha256);
  out << fmt::format("  workspace   {} ({})\n", e(m.workspace_id), e(m.data_plane));
  out << fmt::format("  requested   {} to {}\n", e(m.period_from), e(m.period_to));
  out << fmt::format("  generated   {}, signed by key {}\n", e(m.generated_at), e(m.key_id));
  // The row count and the segment count come from the verifier's report, not from the manifest.
  out << fmt::format("  rows        {}, in {} attested segments\n", r.Rows, r.Segments.size());
  for (const auto& s : r.Segments) {
    // One line per attested segment, in the order of the report.
    out << fmt::format("  attestation {} ({}, issued {}, key {}): {} rows, {} to {}\n", s.Seq,
                       e(s.Trigger), e(s.IssuedAt), e(s.KeyID), s.Rows, e(s.FirstRowAt),
                       e(s.LastRowAt));
  }
  // The proof statements come after the segment lines, with the development-key note last when it
  // applies.
  PrintProofs(out, Proves(), DoesNotProve(r), r.DevKey);
  return out.str();
}

}  // namespace

base::json::Value ArchiveToJSON(const std::string& path, const VerifiedFile& v) {
  const archive::Report& r = v.Report;
  const archive::Manifest& m = r.Manifest;
  std::vector<base::json::Value> segments;
  for (const auto& s : r.Segments) {
    segments.push_back(MembersToJSON({
        {"seq", IntToJSON(s.Seq)},
        {"trigger", TextToJSON(s.Trigger)},
        {"issued_at", TextToJSON(s.IssuedAt)},
        {"key_id", TextToJSON(s.KeyID)},
        {"rows", IntToJSON(s.Rows)},
        {"first_row_id", TextToJSON(s.FirstRowID)},
        {"last_row_id", TextToJSON(s.LastRowID)},
        {"first_row_at", TextToJSON(s.FirstRowAt)},
        {"last_row_at", TextToJSON(s.LastRowAt)},
    }));
  }
  // The archive carries a consecutive run of the workspace's attestations.
  base::json::Value last_seq;
  // last_seq is left as a default Value when there are no segments. first_seq, by contrast, is
  // taken from the manifest.
  if (!r.Segments.empty()) last_seq = IntToJSON(r.Segments.back().Seq);
  return MembersToJSON({
      {"file", TextToJSON(path)},
      {"sha256", TextToJSON(v.Sha256)},
      {"export_id", TextToJSON(m.export_id)},
      {"workspace_id", TextToJSON(m.workspace_id)},
      {"data_plane", TextToJSON(m.data_plane)},
      {"period_from", TextToJSON(m.period_from)},
      {"period_to", TextToJSON(m.period_to)},
      {"generated_at", TextToJSON(m.generated_at)},
      {"key_id", TextToJSON(m.key_id)},
      {"dev_key", base::json::Value::Bool(r.DevKey)},
      {"rows", IntToJSON(r.Rows)},
      {"first_seq", IntToJSON(m.first_seq)},
      {"last_seq", std::move(last_seq)},
      {"first_prev_hash", TextToJSON(r.FirstPrevHash)},
      {"segments", base::json::Value::Array(std::move(segments))},
      {"proves", StatementsToJSON(Proves())},
      {"does_not_prove", StatementsToJSON(DoesNotProve(r))},
  });
}

namespace {

// Counts the bytes read from the archive file, for the progress line. The verifier may read
// on a thread of its own while the progress line is drawn on the calling one.
class CountingSource : public archive::ByteSource {
 public:
  explicit CountingSource(archive::ByteSource& in) : in_(in) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    auto got = in_.Read(buf, n);
    // Only successful reads are counted. The count is only displayed, so relaxed ordering is
    // enough for a progress line drawn on another thread.
    if (got) bytes_.fetch_add(static_cast<int64_t>(*got), std::memory_order_relaxed);
    return got;
  }
  int64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  archive::ByteSource& in_;
  std::atomic<int64_t> bytes_{0};
};

// Shows the bytes read of the file's size, the rows checked and the rows per second.
class ArchiveProgress : public archive::Progress {
 public:
  ArchiveProgress(ProgressLine& line, const CountingSource& source, int64_t size)
      : line_(line), source_(source), size_(size) {}
  void RowChecked(int64_t rows) override {
    // Draws only when the line reports it is due, so the per-row call usually returns at once.
    if (!line_.Due()) return;
    const double elapsed = line_.ElapsedSeconds();
    // Rate is rows divided by elapsed seconds: 50000 rows after 2 s shows 25000 rows/s, and 0
    // before any time has passed.
    const double rate = elapsed > 0 ? rows / elapsed : 0;
    line_.Show(fmt::format("{} of {} read, {} rows, {:.0f} rows/s", HumanBytes(source_.bytes()),
                           HumanBytes(size_), rows, rate));
  }

 private:
  // Held by reference: the line and the source must outlive this object.
  ProgressLine& line_;
  const CountingSource& source_;
  int64_t size_;
};

}  // namespace

base::Result<std::vector<archive::TrustedKey>> ChooseKeys(const std::string& public_key,
                                                          const std::string& public_key_file) {
  // Setting both flags is refused before any key is read.
  if (!public_key.empty() && !public_key_file.empty()) {
    return base::Fail("--public-key and --public-key-file are mutually exclusive");
  }
  std::string key_text = public_key;
  if (!public_key_file.empty()) {
    auto content = archive::ReadPublicKeyFile(public_key_file);
    if (!content) return base::Fail(content.error().Wrap("public key file"));
    key_text = std::move(*content);
  }
  // An empty key text, whether from no flag or from an empty key file, selects the published keys.
  if (key_text.empty()) return archive::PublishedKeys();
  auto pub = archive::ParsePublicKey(key_text);
  if (!pub) return base::Fail(pub.error().Wrap("--public-key"));
  // A key given by flag or file becomes the single trusted key, with an empty name.
  return std::vector<archive::TrustedKey>{archive::TrustedKey{"", *pub}};
}

base::Result<VerifiedFile> VerifyFile(const std::string& path,
                                      const std::vector<archive::TrustedKey>& keys,
                                      ProgressLine* progress) {
  // The reads go file, then DigestTee, then CountingSource, then the verifier, so both the digest
  // and the byte count see every byte the verifier reads.
  auto file = archive::FileSource::Open(path);
  if (!file) return base::Fail(file.error());
  // Every byte the verification reads passes through the digest, so the file is read once.
  archive::DigestTee digested(*file);
  CountingSource counted(digested);
  archive::VerifyOptions options;
  std::optional<ArchiveProgress> shown;
  if (progress != nullptr && progress->enabled()) {
    // shown lives in this frame, so the pointer in options stays valid for the whole Verify call;
    // progress is attached only when the line is enabled.
    options.progress = &shown.emplace(*progress, counted, file->size());
  }
  auto report = archive::Verify(counted, keys, options);
  if (!report) return base::Fail(report.error());
  // A verified archive was read to its last byte (the gzip stream and the padding after the
  // tar end marker are checked to the end), so the digest is the whole file's.
  auto digest = digested.HexDigest();
  if (!digest) return base::Fail(digest.error());
  return VerifiedFile{std::move(*report), std::move(*digest)};
}

base::Result<archive::Manifest> ReadManifestFile(const std::string& path) {
  // Opens the file and hands it straight to ReadManifest, without the digest or counting layers.
  auto file = archive::FileSource::Open(path);
  if (!file) return base::Fail(file.error());
  return archive::ReadManifest(*file);
}

ExitStatus VerifyArchive(std::ostream& out, std::ostream& err, const std::string& archive_path,
                         const std::string& public_key, const std::string& public_key_file,
                         const Output& output) {
  // Progress and errors go to err, so out carries only the report.
  ProgressLine progress(err, output.progress);
  Reporter reporter(output.format, "archive", out, err, &progress);
  reporter.Notices(output.notices);
  auto keys = ChooseKeys(public_key, public_key_file);
  // A key problem is reported as a Refusal, while verification problems go through ArchiveFailure.
  if (!keys) return reporter.Fail(Refusal(keys.error().text()));
  auto verified = VerifyFile(archive_path, *keys, &progress);
  if (!verified) return reporter.Fail(ArchiveFailure(verified.error(), ""));
  // The JSON is set before Finish, and the text report is passed to Finish as well.
  reporter.Set("archive", ArchiveToJSON(archive_path, *verified));
  return reporter.Finish(ExitStatus::kSuccess, Stream::kOut, ReportText(archive_path, *verified));
}

}  // namespace av::cli
