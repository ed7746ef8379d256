#include "cli/archive_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "archive/errors.h"
#include "archive/keys.h"
#include "archive/source.h"
#include "archive/verify.h"
#include "base/text.h"
#include "cli/version.h"

namespace cli {
namespace {

// The public page that lists the published keys of every verifier build.
constexpr std::string_view kTrustPage = "https://sorrelbay.com/trust/audit-verify";

// Closes the archive file on every way out of the command.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

base::Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail("open " + path + ": " + std::strerror(errno));
  FileCloser closer(fd);
  archive::FileSource src(fd, path);
  std::string data;
  char buf[4096];
  for (;;) {
    auto got = src.Read(buf, sizeof buf);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return data;
    data.append(buf, *got);
  }
}

}  // namespace

std::string shortHash(std::string_view hash) {
  if (hash.empty()) return "(none)";
  if (hash.size() > 16) return std::string(hash.substr(0, 16)) + "\u2026";
  return std::string(hash);
}

void printBeforeFirstAttestation(std::ostream& out, const archive::SegmentReport* first) {
  if (first != nullptr && first->Seq == 1) {
    out << fmt::format(
        "  Rows written before {} were attested only from that moment, when the first\n",
        first->IssuedAt);
    out << "  attestation was issued; nothing here speaks for them before it.\n";
  } else {
    out << "  Anything about a row before the attestation covering it was issued.\n";
  }
}

void printReportEnd(std::ostream& out, bool dev_key) {
  out << "  The per-row HMAC can only be recomputed with Sorrelbay's audit secret (audit-verify "
         "without --archive).\n";
  if (dev_key) {
    out << "NOTE: signed with a development key (dev-\u2026). It is not a published production "
           "key.\n";
  }
}

void printUnknownKey(std::ostream& out, const archive::UnknownKeyError& u, std::string_view prefix) {
  out << fmt::format(
      "UNKNOWN KEY: {}{} is signed with key id {}, which is not in this verifier's trust list.\n",
      prefix, u.What, base::Quote(u.KeyID));
  out << "  This is not a pass. It does not by itself mean the archive was changed: the key may "
         "be newer than\n";
  out << fmt::format("  this verifier ({}). Compare the key id with the published keys at {};\n",
                     kVersion, kTrustPage);
  out << "  if it is listed there, download the current verifier and run it again. If it is not "
         "listed,\n";
  out << "  do not rely on the file.\n";
}

namespace {

void printReport(std::ostream& out, const archive::Report& r) {
  const archive::Manifest& m = r.Manifest;
  out << fmt::format("VERIFIED: audit export {}\n", m.export_id);
  out << fmt::format("  workspace   {} ({})\n", m.workspace_id, m.data_plane);
  out << fmt::format("  requested   {} to {}\n", m.period_from, m.period_to);
  out << fmt::format("  generated   {}, signed by key {}\n", m.generated_at, m.key_id);
  out << fmt::format("  rows        {}, in {} attested segments\n", r.Rows, r.Segments.size());
  for (const auto& s : r.Segments) {
    out << fmt::format("  attestation {} ({}, issued {}, key {}): {} rows, {} to {}\n", s.Seq,
                       s.Trigger, s.IssuedAt, s.KeyID, s.Rows, s.FirstRowAt, s.LastRowAt);
  }
  out << "What this proves:\n"
      << "  Every row above is exactly as it was when the attestation covering it was issued,\n"
      << "  no row was removed from or added to an attested segment, and the segments are\n"
      << "  consecutive in the workspace's chain.\n"
      << "What it does not prove:\n";
  printBeforeFirstAttestation(out, r.Segments.empty() ? nullptr : &r.Segments.front());
  out << fmt::format(
      "  The link from the first row back to the row before it (prev_hash {}) is outside this "
      "archive.\n",
      shortHash(r.FirstPrevHash));
  printReportEnd(out, r.DevKey);
}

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
    auto content = readFile(public_key_file);
    if (!content) {
      err << "audit-verify: public key file: " << content.error().text() << "\n";
      return std::nullopt;
    }
    key_text = std::string(base::TrimSpace(*content));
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

base::Result<archive::Report> verifyFile(const std::string& path,
                                         const std::vector<archive::TrustedKey>& keys) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail("open " + path + ": " + std::strerror(errno));
  FileCloser closer(fd);
  archive::FileSource file(fd, path);
  return archive::Verify(file, keys);
}

int reportFailure(std::ostream& out, std::ostream& err, const base::Error& e,
                  std::string_view name) {
  const std::string prefix = name.empty() ? std::string() : std::string(name) + ": ";
  if (const auto* unknown = e.As<archive::UnknownKeyError>();
      unknown != nullptr && e.Is(archive::ErrUnknownKey)) {
    printUnknownKey(out, *unknown, prefix);
    return 3;
  }
  if (e.Is(archive::ErrDoesNotVerify)) {
    std::string_view text = e.text();
    std::string sentinel = std::string(archive::ErrDoesNotVerify.text) + ": ";
    if (text.starts_with(sentinel)) text.remove_prefix(sentinel.size());
    out << "NOT VERIFIED: " << prefix << text << "\n";
    return 1;
  }
  err << "audit-verify: " << e.text() << "\n";
  return 2;
}

int verifyArchive(std::ostream& out, std::ostream& err, const std::string& archive_path,
                  const std::string& public_key, const std::string& public_key_file) {
  auto keys = chooseKeys(err, public_key, public_key_file);
  if (!keys) return 2;
  auto report = verifyFile(archive_path, *keys);
  if (!report) return reportFailure(out, err, report.error(), "");
  printReport(out, *report);
  return 0;
}

}  // namespace cli
