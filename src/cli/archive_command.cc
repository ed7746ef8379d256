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

// A hash text for display: its first 16 bytes and "…" when longer, "(none)" when
// empty, otherwise unchanged.
std::string shortHash(std::string_view hash) {
  if (hash.empty()) return "(none)";
  if (hash.size() > 16) return std::string(hash.substr(0, 16)) + "\u2026";
  return std::string(hash);
}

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
  if (!r.Segments.empty() && r.Segments.front().Seq == 1) {
    out << fmt::format(
        "  Rows written before {} were attested only from that moment, when the first\n",
        r.Segments.front().IssuedAt);
    out << "  attestation was issued; nothing here speaks for them before it.\n";
  } else {
    out << "  Anything about a row before the attestation covering it was issued.\n";
  }
  out << fmt::format(
      "  The link from the first row back to the row before it (prev_hash {}) is outside this "
      "archive.\n",
      shortHash(r.FirstPrevHash));
  out << "  The per-row HMAC can only be recomputed with Sorrelbay's audit secret (audit-verify "
         "without --archive).\n";
  if (r.DevKey) {
    out << "NOTE: signed with a development key (dev-\u2026). It is not a published production "
           "key.\n";
  }
}

void printUnknownKey(std::ostream& out, const archive::UnknownKeyError& u) {
  out << fmt::format(
      "UNKNOWN KEY: {} is signed with key id {}, which is not in this verifier's trust list.\n",
      u.What, base::Quote(u.KeyID));
  out << "  This is not a pass. It does not by itself mean the archive was changed: the key may "
         "be newer than\n";
  out << fmt::format("  this verifier ({}). Compare the key id with the published keys at {};\n",
                     kVersion, kTrustPage);
  out << "  if it is listed there, download the current verifier and run it again. If it is not "
         "listed,\n";
  out << "  do not rely on the file.\n";
}

}  // namespace

int verifyArchive(std::ostream& out, std::ostream& err, const std::string& archive_path,
                  const std::string& public_key, const std::string& public_key_file) {
  if (!public_key.empty() && !public_key_file.empty()) {
    err << "audit-verify: --public-key and --public-key-file are mutually exclusive\n";
    return 2;
  }
  std::string key_text = public_key;
  if (!public_key_file.empty()) {
    auto content = readFile(public_key_file);
    if (!content) {
      err << "audit-verify: public key file: " << content.error().text() << "\n";
      return 2;
    }
    key_text = std::string(base::TrimSpace(*content));
  }
  std::vector<archive::TrustedKey> keys;
  if (!key_text.empty()) {
    auto pub = archive::ParsePublicKey(key_text);
    if (!pub) {
      err << "audit-verify: --public-key: " << pub.error().text() << "\n";
      return 2;
    }
    keys.push_back(archive::TrustedKey{"", *pub});
  } else {
    auto published = archive::PublishedKeys();
    if (!published) {
      err << "audit-verify: " << published.error().text() << "\n";
      return 2;
    }
    keys = std::move(*published);
  }

  int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err << "audit-verify: open " << archive_path << ": " << std::strerror(errno) << "\n";
    return 2;
  }
  FileCloser closer(fd);
  archive::FileSource file(fd, archive_path);
  auto report = archive::Verify(file, keys);
  if (!report) {
    const base::Error& e = report.error();
    if (const auto* unknown = e.As<archive::UnknownKeyError>(); unknown != nullptr && e.Is(archive::ErrUnknownKey)) {
      printUnknownKey(out, *unknown);
      return 3;
    }
    if (e.Is(archive::ErrDoesNotVerify)) {
      std::string_view text = e.text();
      std::string prefix = std::string(archive::ErrDoesNotVerify.text) + ": ";
      if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
      out << "NOT VERIFIED: " << text << "\n";
      return 1;
    }
    err << "audit-verify: " << e.text() << "\n";
    return 2;
  }
  printReport(out, *report);
  return 0;
}

}  // namespace cli
