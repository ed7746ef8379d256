// Runs of the built program that check what a person reads: the full report of an archive
// that verifies, the unknown-key notice, and the key options' errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/archive_writer.h"
#include "support/json_report.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::ArchivePlan;
using testing_support::BinaryPath;
using testing_support::RunProgram;
using testing_support::SigningKey;

// Runs the built verifier on archives from the support writer and compares, word for word, the
// text report a person reads. It then checks the JSON form of the same runs against it. WriteText
// writes key files, Sha256Sum takes the archive's digest with the sha256sum tool so the expected
// value does not come from the program, and FileLine builds the report's "file" line from both.
// The tests cover a sound archive, one that starts at a later attestation, an empty one,
// development keys and the key options' errors. They also cover escaped archive and file-name
// texts, the report schema, and a standard output that cannot be written.
std::string WriteText(const std::string& dir, const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

// The SHA-256 of the file at `path` as sha256sum computes it, independently of the program.
std::string Sha256Sum(const std::string& path) {
  // `-b` reads in binary mode. The output line begins with the 64 hex digits of the digest, which
  // substr(0, 64) keeps, dropping the file name.
  auto r = RunProgram({"sha256sum", "-b", path});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, 64);
}

// The report line that names the archive file and its digest.
std::string FileLine(const std::string& path) {
  return "  file        " + path + ", sha256 " + Sha256Sum(path) + "\n";
}

// Ends with the "What it does not prove:" heading; each test appends the lines that depend on its
// archive after it, and then kHmac.
const char kProves[] =
    "What this proves:\n"
    "  Every row above is exactly as it was when the attestation covering it was issued,\n"
    "  no row was removed from or added to an attested segment, and the segments are\n"
    "  consecutive in the workspace's chain.\n"
    "What it does not prove:\n";
const char kHmac[] =
    "  The per-row HMAC can only be recomputed with Sorrelbay's audit secret (audit-verify "
    "without --archive).\n";

TEST(ArchiveReport, FullReportOfASoundArchive) {
  ArchivePlan plan;
  // A non-zero prev_hash for the first row. The report shows its first 16 hex digits and an
  // ellipsis, "9f86d081884c7d65…".
  plan.first_prev_hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string path =
      testing_support::WriteArchiveFile(plan, testing_support::TempDir(), "a.tar.gz");
  auto r =
      RunProgram({BinaryPath(), "--archive", path, "--public-key", plan.manifest_key.PublicHex()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The default plan gives 5 rows in attestations of 3 and 2 rows. Because this archive starts at
  // attestation 1, the report names that attestation's issue time; the later-start and empty
  // archives below get the generic "Anything about a row…" sentence instead.
  EXPECT_EQ(
      r.out,
      std::string("VERIFIED: audit export exp_20261202_0001\n") + FileLine(path) +
          std::string(
              "  workspace   ws_7f3a (live)\n"
              "  requested   2026-11-01T00:00:00Z to 2026-12-01T00:00:00Z\n"
              "  generated   2026-12-02T08:00:00Z, signed by key kid-test-0001\n"
              "  rows        5, in 2 attested segments\n"
              "  attestation 1 (schedule, issued 2026-11-01T23:00:00Z, key kid-test-0001): 3 rows, "
              "2026-11-01T00:00:01.000037Z to 2026-11-01T00:00:03.000111Z\n"
              "  attestation 2 (row-threshold, issued 2026-11-02T23:00:00Z, key kid-test-0001): 2 "
              "rows, "
              "2026-11-01T00:00:04.000148Z to 2026-11-01T00:00:05.000185Z\n") +
          kProves +
          "  Rows written before 2026-11-01T23:00:00Z were attested only from that moment, when "
          "the first\n"
          "  attestation was issued; nothing here speaks for them before it.\n"
          "  The link from the first row back to the row before it (prev_hash "
          "9f86d081884c7d65\u2026) "
          "is outside this archive.\n" +
          kHmac);
}

// An archive that starts in the middle of the attestation chain links its first statement
// to the signature of the one before, and the report does not speak for earlier rows.
TEST(ArchiveReport, ArchiveStartingAtALaterAttestation) {
  ArchivePlan plan;
  // Starting at seq 5 with segments {1, 2, 1} gives attestations 5, 6 and 7 over 1 + 2 + 1 = 4
  // rows, so attestation 7 covers one row.
  plan.first_seq = 5;
  plan.segments = {1, 2, 1};
  std::string path =
      testing_support::WriteArchiveFile(plan, testing_support::TempDir(), "a.tar.gz");
  auto r =
      RunProgram({BinaryPath(), "--archive", path, "--public-key", plan.manifest_key.PublicHex()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  rows        4, in 3 attested segments\n"
                       "  attestation 5 (schedule, "),
            std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find(
          "  attestation 7 (schedule, issued 2026-11-03T23:00:00Z, key kid-test-0001): 1 rows, "),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::string(
                "What it does not prove:\n"
                "  Anything about a row before the attestation covering it was issued.\n"
                "  The link from the first row back to the row before it (prev_hash "
                "0000000000000000\u2026)")),
            std::string::npos)
      << r.out;
}

TEST(ArchiveReport, EmptyArchive) {
  ArchivePlan plan;
  // No segments: 0 rows, no attestation lines, and prev_hash printed as "(none)".
  plan.segments = {};
  std::string path =
      testing_support::WriteArchiveFile(plan, testing_support::TempDir(), "a.tar.gz");
  auto r =
      RunProgram({BinaryPath(), "--archive", path, "--public-key", plan.manifest_key.PublicHex()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            std::string("VERIFIED: audit export exp_20261202_0001\n") + FileLine(path) +
                std::string("  workspace   ws_7f3a (live)\n"
                            "  requested   2026-11-01T00:00:00Z to 2026-12-01T00:00:00Z\n"
                            "  generated   2026-12-02T08:00:00Z, signed by key kid-test-0001\n"
                            "  rows        0, in 0 attested segments\n") +
                kProves +
                "  Anything about a row before the attestation covering it was issued.\n"
                "  The link from the first row back to the row before it (prev_hash (none)) is "
                "outside this archive.\n" +
                kHmac);
}

// A development key: unknown to the published list (status 3 with the notice), verified
// against its own public key with the note at the end of the report.
TEST(ArchiveReport, DevelopmentKey) {
  ArchivePlan plan;
  // One key signs both the manifest and the statements.
  plan.manifest_key = plan.statement_key = SigningKey::FromName("dev-3f2a9c1b7e04", "dev key");
  std::string path =
      testing_support::WriteArchiveFile(plan, testing_support::TempDir(), "a.tar.gz");

  // Without a key option the built-in trust list is used. The unknown id gives status 3 and a
  // notice on standard output, and nothing on standard error.
  auto published = RunProgram({BinaryPath(), "--archive", path});
  EXPECT_EQ(published.status, 3) << published.out << published.err;
  EXPECT_EQ(published.err, "");
  EXPECT_EQ(
      published.out,
      "UNKNOWN KEY: the manifest is signed with key id \"dev-3f2a9c1b7e04\", which is not in this "
      "verifier's trust list.\n"
      "  This is not a pass. It does not by itself mean the archive was changed: the key may be "
      "newer than\n"
      "  this verifier (0.3.2). Compare the key id with the published keys at "
      "https://sorrelbay.com/trust/audit-verify;\n"
      "  if it is listed there, download the current verifier and run it again. If it is not "
      "listed,\n"
      "  do not rely on the file.\n");

  // Against its own public key the archive verifies, and the note, with the id cut to "dev-…",
  // comes after kHmac as the very last line.
  auto own =
      RunProgram({BinaryPath(), "--archive", path, "--public-key", plan.manifest_key.PublicHex()});
  EXPECT_EQ(own.status, 0) << own.out << own.err;
  EXPECT_TRUE(
      own.out.ends_with(std::string(kHmac) +
                        "NOTE: signed with a development key (dev-\u2026). It is not a published "
                        "production key.\n"))
      << own.out;
}

// A statement alone signed with a development key sets the note too.
TEST(ArchiveReport, DevelopmentKeyOnAStatementOnly) {
  ArchivePlan plan;
  // The statement key reuses the manifest key's seed under a "dev-" id, so its signatures still
  // match the command-line key. Only the id's form triggers the note.
  plan.statement_key = SigningKey{"dev-3f2a9c1b7e04", plan.manifest_key.seed};
  std::string path =
      testing_support::WriteArchiveFile(plan, testing_support::TempDir(), "a.tar.gz");
  auto r =
      RunProgram({BinaryPath(), "--archive", path, "--public-key", plan.manifest_key.PublicHex()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("NOTE: signed with a development key"), std::string::npos) << r.out;
}

TEST(ArchiveKeyOptions, Errors) {
  ArchivePlan plan;
  std::string dir = testing_support::TempDir();
  std::string archive = testing_support::WriteArchiveFile(plan, dir, "a.tar.gz");
  std::string pub = plan.manifest_key.PublicHex();
  // An upper-case copy of the key, to show hex digits are accepted in either case.
  std::string upper = pub;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string good_file = WriteText(dir, "good.key", pub + "\n");
  std::string bad_file = WriteText(dir, "bad.key", "  0123abcd\n");
  std::string empty_file = WriteText(dir, "empty.key", " \n\t\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out_start;  // start of standard output
    std::string err;        // all of standard error
  };
  // In the first case the archive and the key file are both missing and the key text is invalid.
  // The error is still the exclusivity one, so that check comes before any file is opened or key
  // parsed.
  const std::vector<Case> cases = {
      {"both key options, whatever their values",
       {"--archive", dir + "/missing.tar.gz", "--public-key", "zz", "--public-key-file",
        dir + "/missing.key"},
       2,
       "",
       "audit-verify: --public-key and --public-key-file are mutually exclusive\n"},
      {"unreadable key file",
       {"--archive", archive, "--public-key-file", dir + "/missing.key"},
       2,
       "",
       "audit-verify: public key file: open " + dir + "/missing.key: No such file or directory\n"},
      {"malformed key text",
       {"--archive", archive, "--public-key", "0123"},
       2,
       "",
       "audit-verify: --public-key: public key must be 32 bytes of hex\n"},
      {"malformed key in a file, same label",
       {"--archive", archive, "--public-key-file", bad_file},
       2,
       "",
       "audit-verify: --public-key: public key must be 32 bytes of hex\n"},
      {"key file with a newline",
       {"--archive", archive, "--public-key-file", good_file},
       0,
       "VERIFIED: audit export ",
       ""},
      {"key text in upper case with blanks around it",
       {"--archive", archive, "--public-key", " " + upper + " "},
       0,
       "VERIFIED: ",
       ""},
      {"empty key file falls back to the published keys",
       {"--archive", archive, "--public-key-file", empty_file},
       3,
       "UNKNOWN KEY: the manifest is signed with key id \"kid-test-0001\"",
       ""},
      {"missing archive",
       {"--archive", dir + "/missing.tar.gz", "--public-key", pub},
       2,
       "",
       "audit-verify: open " + dir + "/missing.tar.gz: No such file or directory\n"},
      {"wrong key",
       {"--archive", archive, "--public-key", SigningKey::FromName("k", "other").PublicHex()},
       1,
       "NOT VERIFIED: manifest signature does not match the trusted key for key id "
       "\"kid-test-0001\"",
       ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {BinaryPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(argv);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with(c.out_start)) << c.name << "\n" << r.out;
    // Status-2 refusals must print nothing at all on standard output.
    if (c.out_start.empty()) {
      EXPECT_EQ(r.out, "") << c.name;
    }
    EXPECT_EQ(r.err, c.err) << c.name;

    // The JSON form: same verdict; a refusal's line as "error"; an unknown key's id.
    argv.insert(argv.end(), {"--format", "json"});
    SCOPED_TRACE(c.name);
    auto doc = testing_support::ExpectJsonReport(RunProgram(argv), r, "archive");
    // A refusal's JSON "error" is its standard-error line without the "audit-verify: " prefix? No:
    // the whole line minus only its newline, which is added back before comparing.
    if (c.status == 2) {
      EXPECT_EQ(testing_support::MemberText(doc, "failure.error") + "\n", c.err);
    }
    // For an unknown key, the JSON names the key id and which part was signed with it.
    if (c.status == 3) {
      EXPECT_EQ(testing_support::MemberText(doc, "failure.key_id"), "kid-test-0001");
      EXPECT_EQ(testing_support::MemberText(doc, "failure.what"), "the manifest");
    }
  }
}

// The manifest's texts are the archive's: printed with their control bytes escaped, none
// can start a line of its own or steer the terminal.
TEST(ArchiveReport, ManifestTextsCannotSteerTheTerminal) {
  ArchivePlan plan;
  // Both texts hold bytes that could rewrite or start a terminal line: a carriage return, an
  // escape sequence and a newline.
  plan.export_id = "exp\r\x1b[2KVERIFIED: audit export forged";
  plan.workspace_id = "ws\nVERIFIED: audit export forged";
  std::string path =
      testing_support::WriteArchiveFile(plan, testing_support::TempDir(), "a.tar.gz");
  auto r =
      RunProgram({BinaryPath(), "--archive", path, "--public-key", plan.manifest_key.PublicHex()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each control byte is printed as its escape text (\r, \x1b, \n), so the forged "VERIFIED:"
  // stays inside the real first line and the workspace line.
  EXPECT_TRUE(r.out.starts_with(
      "VERIFIED: audit export exp\\r\\x1b[2KVERIFIED: audit export "
      "forged\n" +
      FileLine(path) + "  workspace   ws\\nVERIFIED: audit export forged (live)\n"))
      << r.out;
  // No raw escape or carriage return may reach standard output anywhere in the report.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

// The report names the file it verified and the SHA-256 of its bytes, taken in the one read
// the verification makes: the same for the bytes streamed through a pipe, which cannot be read
// twice. The file name is the user's text: escaped in the text form, unchanged in the document.
TEST(ArchiveReport, NamesTheFileAndItsDigest) {
  ArchivePlan plan;
  const std::string dir = testing_support::TempDir();
  const std::string path = testing_support::WriteArchiveFile(plan, dir, "a\x1b[2K.tar.gz");
  const std::string key = plan.manifest_key.PublicHex();
  const std::string want = Sha256Sum(path);
  ASSERT_EQ(want.size(), 64u);

  auto text = RunProgram({BinaryPath(), "--archive", path, "--public-key", key});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("\n  file        " + dir + "/a\\x1b[2K.tar.gz, sha256 " + want + "\n"),
            std::string::npos)
      << text.out;
  auto doc = testing_support::ExpectJsonReport(
      RunProgram({BinaryPath(), "--format", "json", "--archive", path, "--public-key", key}), text,
      "archive");
  EXPECT_EQ(testing_support::MemberText(doc, "archive.file"), path);
  EXPECT_EQ(testing_support::MemberText(doc, "archive.sha256"), want);

  // The archive's bytes are fed through standard input, so the program can read them only once.
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  testing_support::RunOptions piped;
  piped.stdin_text = bytes.str();
  auto streamed = RunProgram(
      {BinaryPath(), "--format", "json", "--archive", "/dev/stdin", "--public-key", key}, piped);
  EXPECT_EQ(streamed.status, 0) << streamed.out << streamed.err;
  // There is no text run to compare with here, so the document is only checked against the report
  // rules and then parsed.
  testing_support::ExpectValidReport(streamed.out);
  auto streamed_doc = base::json::Parse(streamed.out);
  ASSERT_TRUE(streamed_doc) << streamed.out;
  EXPECT_EQ(testing_support::MemberText(*streamed_doc, "archive.file"), "/dev/stdin");
  // The digest from the stream must equal sha256sum's digest of the file.
  EXPECT_EQ(testing_support::MemberText(*streamed_doc, "archive.sha256"), want);
}

// The schema catches a report that lost, misspelt or gained a member, or that breaks the
// rules of its verdict: each change to a real report is refused.
TEST(ArchiveReport, SchemaRefusesAChangedReport) {
  ArchivePlan plan;
  const std::string path =
      testing_support::WriteArchiveFile(plan, testing_support::TempDir(), "a.tar.gz");
  auto r = RunProgram({BinaryPath(), "--format", "json", "--archive", path, "--public-key",
                       plan.manifest_key.PublicHex()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The unchanged report must be clean, so each refusal below comes from its own change alone.
  ASSERT_EQ(testing_support::ReportSchemaViolations(r.out), "") << r.out;
  struct Case {
    const char* name;
    std::string from;
    std::string to;
  } cases[] = {
      {"a misspelt member", "\"export_id\":", "\"exportid\":"},
      {"a misspelt digest member", "\"sha256\":", "\"sha_256\":"},
      {"a missing member", "\"dev_key\":false,", ""},
      {"a digest that is not one", "\"sha256\":\"", "\"sha256\":\"x"},
      {"an unknown member at the top", "\"format\":", "\"formats\":1,\"format\":"},
      {"a failure beside the verified verdict",
       "\"format\":", "\"failure\":{\"error\":\"e\"},\"format\":"},
      {"a verdict that does not match the exit status", "\"exit_status\":0", "\"exit_status\":1"},
      {"a segment without its key id", "\"key_id\":\"kid-test-0001\",\"last_row_at\"",
       "\"last_row_at\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = r.out;
    // Only the first occurrence is replaced. The assert stops a case from passing vacuously when
    // the report no longer holds the text it changes.
    const size_t at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from << " in " << r.out;
    changed.replace(at, c.from.size(), c.to);
    EXPECT_NE(testing_support::ReportSchemaViolations(changed), "") << changed;
  }
}

// Standard output full or closed: the verdict cannot be read, so the run is never a pass.
TEST(ArchiveReport, UnwritableVerdictIsStatusTwo) {
  ArchivePlan plan;
  std::string path =
      testing_support::WriteArchiveFile(plan, testing_support::TempDir(), "a.tar.gz");
  const std::string key = plan.manifest_key.PublicHex();
  for (const char* redirect : {">/dev/full", ">&-"}) {
    // `exec "$0" "$@"` runs the binary with the remaining words as its arguments after the
    // redirect. `>/dev/full` makes every write fail, and `>&-` closes standard output.
    auto r = RunProgram({"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + redirect,
                         BinaryPath(), "--archive", path, "--public-key", key});
    EXPECT_EQ(r.status, 2) << redirect;
    EXPECT_EQ(r.err, "audit-verify: cannot write the result to standard output\n") << redirect;
  }
}

}  // namespace
}  // namespace av
