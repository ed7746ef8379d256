#include "cli/archive_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "archive/errors.h"
#include "archive/keys.h"
#include "archive/lines.h"
#include "archive/source.h"
#include "archive/verify.h"
#include "base/file.h"
#include "base/text.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/version.h"

namespace cli {
namespace {

// The public page that lists the published keys of every verifier build.
constexpr std::string_view kTrustPage = "https://sorrelbay.com/trust/audit-verify";

}  // namespace

std::string shortHash(std::string_view hash) {
  if (hash.empty()) return "(none)";
  if (hash.size() > 16) return std::string(hash.substr(0, 16)) + "\u2026";
  return std::string(hash);
}

namespace {

constexpr std::string_view kDevKeyNote =
    "NOTE: signed with a development key (dev-\u2026). It is not a published production key.\n";

}  // namespace

Statement beforeFirstAttestation(const archive::SegmentReport* first) {
  if (first != nullptr && first->Seq == 1) {
    return {fmt::format("Rows written before {} were attested only from that moment, when the first",
                        first->IssuedAt),
            "attestation was issued; nothing here speaks for them before it."};
  }
  return {"Anything about a row before the attestation covering it was issued."};
}

Statement hmacStatement() {
  return {"The per-row HMAC can only be recomputed with Sorrelbay's audit secret (audit-verify "
          "without --archive)."};
}

namespace {

std::vector<Statement> proves() {
  return {{"Every row above is exactly as it was when the attestation covering it was issued,",
           "no row was removed from or added to an attested segment, and the segments are",
           "consecutive in the workspace's chain."}};
}

std::vector<Statement> doesNotProve(const archive::Report& r) {
  return {beforeFirstAttestation(r.Segments.empty() ? nullptr : &r.Segments.front()),
          {fmt::format("The link from the first row back to the row before it (prev_hash {}) is "
                       "outside this archive.",
                       shortHash(r.FirstPrevHash))},
          hmacStatement()};
}

void printStatements(std::ostream& out, const std::vector<Statement>& statements) {
  for (const Statement& st : statements) {
    for (const std::string& line : st) out << "  " << line << "\n";
  }
}

}  // namespace

void printProofs(std::ostream& out, const std::vector<Statement>& proves,
                 const std::vector<Statement>& does_not_prove, bool dev_key) {
  out << "What this proves:\n";
  printStatements(out, proves);
  out << "What it does not prove:\n";
  printStatements(out, does_not_prove);
  if (dev_key) out << kDevKeyNote;
}

base::json::Value statementsJson(const std::vector<Statement>& statements) {
  std::vector<base::json::Value> out;
  for (const Statement& st : statements) {
    std::string joined;
    for (const std::string& line : st) joined += (joined.empty() ? "" : " ") + line;
    out.push_back(JsonText(joined));
  }
  return base::json::Value::Array(std::move(out));
}

void printUnknownKey(std::ostream& out, const archive::UnknownKeyError& u, std::string_view prefix) {
  out << fmt::format(
      "UNKNOWN KEY: {}{} is signed with key id {}, which is not in this verifier's trust list.\n",
      base::EscapeControls(prefix), base::EscapeControls(u.What), base::Quote(u.KeyID));
  out << "  This is not a pass. It does not by itself mean the archive was changed: the key may "
         "be newer than\n";
  out << fmt::format("  this verifier ({}). Compare the key id with the published keys at {};\n",
                     kVersion, kTrustPage);
  out << "  if it is listed there, download the current verifier and run it again. If it is not "
         "listed,\n";
  out << "  do not rely on the file.\n";
}

namespace {

// The text report of the archive file `path` that verified as `v`.
std::string reportText(const std::string& path, const VerifiedFile& v) {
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
  out << fmt::format("  rows        {}, in {} attested segments\n", r.Rows, r.Segments.size());
  for (const auto& s : r.Segments) {
    out << fmt::format("  attestation {} ({}, issued {}, key {}): {} rows, {} to {}\n", s.Seq,
                       e(s.Trigger), e(s.IssuedAt), e(s.KeyID), s.Rows, e(s.FirstRowAt),
                       e(s.LastRowAt));
  }
  printProofs(out, proves(), doesNotProve(r), r.DevKey);
  return out.str();
}

}  // namespace

base::json::Value archiveJson(const std::string& path, const VerifiedFile& v) {
  const archive::Report& r = v.Report;
  const archive::Manifest& m = r.Manifest;
  std::vector<base::json::Value> segments;
  for (const auto& s : r.Segments) {
    segments.push_back(JsonObject({
        {"seq", JsonInt(s.Seq)},
        {"trigger", JsonText(s.Trigger)},
        {"issued_at", JsonText(s.IssuedAt)},
        {"key_id", JsonText(s.KeyID)},
        {"rows", JsonInt(s.Rows)},
        {"first_row_id", JsonText(s.FirstRowID)},
        {"last_row_id", JsonText(s.LastRowID)},
        {"first_row_at", JsonText(s.FirstRowAt)},
        {"last_row_at", JsonText(s.LastRowAt)},
    }));
  }
  // The archive carries a consecutive run of the workspace's attestations.
  base::json::Value last_seq;
  if (!r.Segments.empty()) last_seq = JsonInt(r.Segments.back().Seq);
  return JsonObject({
      {"file", JsonText(path)},
      {"sha256", JsonText(v.Sha256)},
      {"export_id", JsonText(m.export_id)},
      {"workspace_id", JsonText(m.workspace_id)},
      {"data_plane", JsonText(m.data_plane)},
      {"period_from", JsonText(m.period_from)},
      {"period_to", JsonText(m.period_to)},
      {"generated_at", JsonText(m.generated_at)},
      {"key_id", JsonText(m.key_id)},
      {"dev_key", base::json::Value::Bool(r.DevKey)},
      {"rows", JsonInt(r.Rows)},
      {"first_seq", JsonInt(m.first_seq)},
      {"last_seq", std::move(last_seq)},
      {"first_prev_hash", JsonText(r.FirstPrevHash)},
      {"segments", base::json::Value::Array(std::move(segments))},
      {"proves", statementsJson(proves())},
      {"does_not_prove", statementsJson(doesNotProve(r))},
  });
}

namespace {

// `text` without its final newline.
std::string_view chompLine(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

// Counts the bytes read from the archive file, for the progress line. The verifier may read
// on a thread of its own while the progress line is drawn on the calling one.
class CountingSource : public archive::ByteSource {
 public:
  explicit CountingSource(archive::ByteSource& in) : in_(in) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    auto got = in_.Read(buf, n);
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
    if (!line_.Due()) return;
    const double elapsed = line_.ElapsedSeconds();
    const double rate = elapsed > 0 ? rows / elapsed : 0;
    line_.Show(fmt::format("{} of {} read, {} rows, {:.0f} rows/s", HumanBytes(source_.bytes()),
                           HumanBytes(size_), rows, rate));
  }

 private:
  ProgressLine& line_;
  const CountingSource& source_;
  int64_t size_;
};

}  // namespace

std::optional<std::vector<archive::TrustedKey>> chooseKeys(std::ostream& err,
                                                           const std::string& public_key,
                                                           const std::string& public_key_file) {
  if (!public_key.empty() && !public_key_file.empty()) {
    err << "audit-verify: --public-key and --public-key-file are mutually exclusive\n";
    return std::nullopt;
  }
  std::string key_text = public_key;
  if (!public_key_file.empty()) {
    auto content = archive::ReadPublicKeyFile(public_key_file);
    if (!content) {
      err << "audit-verify: public key file: " << content.error().text() << "\n";
      return std::nullopt;
    }
    key_text = std::move(*content);
  }
  std::vector<archive::TrustedKey> keys;
  if (!key_text.empty()) {
    auto pub = archive::ParsePublicKey(key_text);
    if (!pub) {
      err << "audit-verify: --public-key: " << pub.error().text() << "\n";
      return std::nullopt;
    }
    keys.push_back(archive::TrustedKey{"", *pub});
  } else {
    auto published = archive::PublishedKeys();
    if (!published) {
      err << "audit-verify: " << published.error().text() << "\n";
      return std::nullopt;
    }
    keys = std::move(*published);
  }
  return keys;
}

base::Result<VerifiedFile> verifyFile(const std::string& path,
                                      const std::vector<archive::TrustedKey>& keys,
                                      ProgressLine* progress) {
  auto opened = archive::OpenArchive(path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  base::FdCloser closer(fd);
  archive::FileSource file(fd, path);
  // Every byte the verification reads passes through the digest, so the file is read once.
  archive::DigestTee digested(file);
  CountingSource counted(digested);
  archive::VerifyOptions options;
  std::optional<ArchiveProgress> shown;
  if (progress != nullptr && progress->enabled()) {
    struct stat st{};
    const int64_t size = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    options.progress = &shown.emplace(*progress, counted, size);
  }
  auto report = archive::Verify(counted, keys, options);
  if (!report) return std::unexpected(report.error());
  // A verified archive was read to its last byte (the gzip stream and the padding after the
  // tar end marker are checked to the end), so the digest is the whole file's.
  auto digest = digested.hexDigest();
  if (!digest) return std::unexpected(digest.error());
  return VerifiedFile{std::move(*report), std::move(*digest)};
}

base::Result<archive::Manifest> readManifestFile(const std::string& path) {
  auto opened = archive::OpenArchive(path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  base::FdCloser closer(fd);
  archive::FileSource file(fd, path);
  return archive::ReadManifest(file);
}

ExitStatus reportFailure(std::ostream& out, std::ostream& err, const base::Error& e,
                         std::string_view name) {
  const std::string prefix = name.empty() ? std::string() : std::string(name) + ": ";
  if (const auto* unknown = e.As<archive::UnknownKeyError>();
      unknown != nullptr && e.Is(archive::ErrUnknownKey)) {
    printUnknownKey(out, *unknown, prefix);
    return ExitStatus::kUnknownKey;
  }
  if (e.Is(archive::ErrDoesNotVerify)) {
    std::string_view text = e.text();
    std::string sentinel = std::string(archive::ErrDoesNotVerify.text) + ": ";
    if (text.starts_with(sentinel)) text.remove_prefix(sentinel.size());
    out << "NOT VERIFIED: " << base::EscapeControls(prefix) << base::EscapeControls(text) << "\n";
    return ExitStatus::kNotIntact;
  }
  err << "audit-verify: " << base::EscapeControls(e.text()) << "\n";
  return ExitStatus::kNotVerifiable;
}

ExitStatus finishFailure(Reporter& reporter, const base::Error& e, std::string_view name) {
  std::ostringstream found, failed;
  const ExitStatus status = reportFailure(found, failed, e, name);
  const std::string found_text = found.str();
  const std::string failed_text = failed.str();
  std::vector<base::json::Member> failure;
  if (!name.empty()) failure.push_back({"archive", JsonText(name)});
  if (status == ExitStatus::kUnknownKey) {
    const auto* unknown = e.As<archive::UnknownKeyError>();
    failure.push_back({"key_id", JsonText(unknown->KeyID)});
    failure.push_back({"what", JsonText(unknown->What)});
    return reporter.Finish(status, Stream::kOut, found_text, JsonObject(std::move(failure)));
  }
  if (status == ExitStatus::kNotIntact) {
    std::string_view check = chompLine(found_text);
    check.remove_prefix(std::string_view("NOT VERIFIED: ").size());
    failure.push_back({"check", JsonText(check)});
    return reporter.Finish(status, Stream::kOut, found_text, JsonObject(std::move(failure)));
  }
  failure.push_back({"error", JsonText(chompLine(failed_text))});
  return reporter.Finish(status, Stream::kErr, failed_text, JsonObject(std::move(failure)));
}

ExitStatus verifyArchive(std::ostream& out, std::ostream& err, const std::string& archive_path,
                         const std::string& public_key, const std::string& public_key_file,
                         const Output& output) {
  ProgressLine progress(err, output.progress);
  Reporter reporter(output.format, "archive", out, err, &progress);
  reporter.Notices(output.notices);
  // The shared helpers write text; it is taken here and handed to the reporter, which
  // writes it unchanged in the text form and puts it into the document in the JSON form.
  std::ostringstream refusal;
  auto keys = chooseKeys(refusal, public_key, public_key_file);
  if (!keys) {
    const std::string line = refusal.str();
    return reporter.Finish(ExitStatus::kNotVerifiable, Stream::kErr, line,
                           JsonObject({{"error", JsonText(chompLine(line))}}));
  }
  auto verified = verifyFile(archive_path, *keys, &progress);
  if (!verified) return finishFailure(reporter, verified.error(), "");
  reporter.Set("archive", archiveJson(archive_path, *verified));
  return reporter.Finish(ExitStatus::kSuccess, Stream::kOut, reportText(archive_path, *verified));
}

}  // namespace cli
