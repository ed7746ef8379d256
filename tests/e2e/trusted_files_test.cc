// Runs of the built program with the files it trusts and the inputs it reads put where an
// attacker could put them: each is refused with status 2 and one line naming the file, and
// nothing hangs or reads without end. Also: no piece of a database password reaches a message.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_writer.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::BinaryPath;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::TempDir;

const std::string kMaster = "a-master-secret-of-at-least-32-characters";
// A database that refuses at once: nothing listens on port 1.
const std::string kClosedURL = "postgres://alice@127.0.0.1:1/db";

std::string Spill(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
  return path;
}

std::string Fifo(const std::string& path) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  return path;
}

// A key file, settings file or state file is trusted material: each road refuses one the user
// does not control, one that is not a regular file, and (for the state) a symbolic link.
TEST(TrustedFiles, UntrustedFilesAreRefused) {
  const std::string dir = TempDir();
  const std::string uid = std::to_string(::geteuid());
  const std::string foreign_key = Spill(dir + "/foreign.key", std::string(64, 'a') + "\n");
  ASSERT_EQ(::chown(foreign_key.c_str(), 4321, 4321), 0);
  const std::string open_key = Spill(dir + "/open.key", std::string(64, 'a') + "\n", 0666);
  const std::string fifo = Fifo(dir + "/fifo");
  const std::string state = Spill(dir + "/state.json", "{}");
  const std::string link = dir + "/link.json";
  ASSERT_EQ(::symlink(state.c_str(), link.c_str()), 0);
  const std::string dangling = dir + "/dangling.json";
  ASSERT_EQ(::symlink((dir + "/none.json").c_str(), dangling.c_str()), 0);
  const std::string config = Spill(dir + "/c.yaml", "database:\n  url: " + kClosedURL + "\n", 0620);

  const std::string archive = "--archive=" + dir + "/none.tar.gz";
  const std::string link_refused = ": is a symbolic link; give the path of the file itself\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"key file of another user",
       {archive, "--public-key-file", foreign_key},
       "audit-verify: public key file: " + foreign_key +
           ": owned by uid 4321, neither the invoking user (uid " + uid + ") nor root\n"},
      {"key file others may write",
       {archive, "--public-key-file", open_key},
       "audit-verify: public key file: " + open_key +
           ": group or others may write it (mode 0666)\n"},
      {"key file /dev/zero",
       {archive, "--public-key-file", "/dev/zero"},
       "audit-verify: public key file: /dev/zero: not a regular file\n"},
      {"key file a FIFO",
       {archive, "--public-key-file", fifo},
       "audit-verify: public key file: " + fifo + ": not a regular file\n"},
      {"config the group may write",
       {"--config", config},
       "config: config: read " + config + ": " + config +
           ": group or others may write it (mode 0620)\n"},
      {"config a FIFO", {"--config", fifo + ".yaml"}, ""},
      {"state /dev/zero", {"--state", "/dev/zero"}, "state: /dev/zero: not a regular file\n"},
      {"state a FIFO", {"--state", fifo}, "state: " + fifo + ": not a regular file\n"},
      {"state a link", {"--state", link}, "state: " + link + link_refused},
      {"state a dangling link", {"--state", dangling}, "state: " + dangling + link_refused},
  };
  Fifo(fifo + ".yaml");
  for (const auto& c : cases) {
    std::vector<std::string> argv{BinaryPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunOptions o;
    o.dir = dir;
    o.timeout_seconds = 20;
    o.env = {{"SORRELBAY_DATABASE_URL", kClosedURL}, {"SORRELBAY_SECRET_KEY", kMaster}};
    auto r = RunProgram(argv, o);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.name;
    } else {
      EXPECT_NE(r.err.find(": not a regular file\n"), std::string::npos) << c.name << ": " << r.err;
    }
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link is left as it was";
  EXPECT_FALSE(std::filesystem::exists(dir + "/none.json")) << "nothing written through the link";
}

// A `.env` in the working directory that someone else could have written does not add an
// audit key version: the run stops before anything is verified.
TEST(TrustedFiles, PlantedDotEnvIsRefused) {
  const std::string uid = std::to_string(::geteuid());
  const std::string planted = "SORRELBAY_SECRETS_AUDIT_KEYS=9:" + std::string(64, 'f') + "\n";
  const struct {
    const char* name;
    bool foreign;
    mode_t mode;
    std::string err;
  } cases[] = {
      {"owned by another user", true, 0644,
       "config: config: .env: owned by uid 4321, neither the invoking user (uid " + uid +
           ") nor root\n"},
      {"writable by others", false, 0602,
       "config: config: .env: group or others may write it (mode 0602)\n"},
  };
  for (const auto& c : cases) {
    const std::string dir = TempDir();
    const std::string env = Spill(dir + "/.env", planted, c.mode);
    if (c.foreign) {
      ASSERT_EQ(::chown(env.c_str(), 4321, 4321), 0);
    }
    RunOptions o;
    o.dir = dir;
    o.timeout_seconds = 20;
    o.env = {{"SORRELBAY_DATABASE_URL", kClosedURL}, {"SORRELBAY_SECRET_KEY", kMaster}};
    auto r = RunProgram({BinaryPath()}, o);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// The archive is the input under test and anyone may own it, but a device is refused, a FIFO
// no writer opened reads as empty instead of hanging, and an archive streamed on a pipe still
// verifies.
TEST(TrustedFiles, ArchiveInputsAreBounded) {
  const std::string dir = TempDir();
  testing_support::ArchivePlan plan;
  const std::string key = plan.manifest_key.PublicHex();
  auto run = [&](const std::string& path, const std::string& in) {
    RunOptions o;
    o.timeout_seconds = 20;
    o.stdin_text = in;
    return RunProgram({BinaryPath(), "--archive", path, "--public-key", key}, o);
  };

  auto zero = run("/dev/zero", "");
  EXPECT_EQ(zero.status, 2);
  EXPECT_EQ(zero.err, "audit-verify: /dev/zero: not a regular file, pipe or socket\n");

  auto fifo = run(Fifo(dir + "/archive"), "");
  EXPECT_EQ(fifo.status, 1) << fifo.err;
  EXPECT_EQ(fifo.out, "NOT VERIFIED: not a gzip archive: gzip: unexpected end of input\n");

  auto piped = run("/dev/stdin", testing_support::ArchiveBytes(plan));
  EXPECT_EQ(piped.status, 0) << piped.out << piped.err;
  EXPECT_TRUE(piped.out.starts_with("VERIFIED: audit export " + plan.export_id)) << piped.out;
}

// Every 6-byte piece of `secret`.
std::vector<std::string> Pieces(const std::string& secret) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 6 <= secret.size(); i++) out.push_back(secret.substr(i, 6));
  return out;
}

// No part of a database password reaches a message, however the URL holds it: a URL the
// client library would split at the wrong place is refused unread, and everything the library
// says is scrubbed.
TEST(TrustedFiles, NoMessageShowsThePassword) {
  const std::string refused =
      "db: pgdb: parse: the URL's user information cannot be split unambiguously; "
      "percent-encode '@', '/', '?', '#' and ':' in the user name and password (e.g. '@' as %40)\n";
  const struct {
    std::string url, password;
    bool ambiguous;
  } cases[] = {
      {"postgres://alice:Zq7@Wx9Kp2Lm@127.0.0.1:1/db", "Zq7@Wx9Kp2Lm", true},
      {"postgres://alice:Zq7/Wx9Kp2Lm@127.0.0.1:1/db", "Zq7/Wx9Kp2Lm", true},
      {"postgres://alice:Zq7Wx9Kp2/Lm@localhost/db", "Zq7Wx9Kp2/Lm", true},
      {"postgres://alice:Zq7#Wx9Kp2Lm@127.0.0.1:1/db", "Zq7#Wx9Kp2Lm", true},
      {"postgresql://alice:Zq7?Wx9Kp2Lm@127.0.0.1:1/db", "Zq7?Wx9Kp2Lm", true},
      {"postgres://al@ice:Zq7Wx9Kp2Lm@127.0.0.1:1/db", "Zq7Wx9Kp2Lm", true},
      {"postgres://alice:Zq7%40Wx9%2FKp2Lm@127.0.0.1:1/db", "Zq7%40Wx9%2FKp2Lm", false},
      {"postgres://alice:Zq7%40Wx9%2FKp2Lm@127.0.0.1:1/db", "Zq7@Wx9/Kp2Lm", false},
      {"postgres://alice@127.0.0.1:1/db?password=Zq7%23Wx9Kp2Lm", "Zq7#Wx9Kp2Lm", false},
      {"host=127.0.0.1 port=1 user=alice password=Zq7@Wx9/Kp2Lm dbname=db", "Zq7@Wx9/Kp2Lm", false},
      {"host=127.0.0.1 port=Zq7Wx9Kp2Lm password=Zq7Wx9Kp2Lm", "Zq7Wx9Kp2Lm", false},
  };
  for (const auto& c : cases) {
    auto r = testing_support::RunVerifier(c.url, kMaster, {});
    EXPECT_EQ(r.status, 2) << c.url << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.url;
    if (c.ambiguous) {
      EXPECT_EQ(r.err, refused) << c.url;
    } else {
      EXPECT_TRUE(r.err.starts_with("db: pgdb: ")) << c.url << ": " << r.err;
    }
    for (const std::string& piece : Pieces(c.password)) {
      EXPECT_EQ(r.err.find(piece), std::string::npos)
          << c.url << " shows " << piece << ": " << r.err;
    }
  }
}

}  // namespace
}  // namespace av
