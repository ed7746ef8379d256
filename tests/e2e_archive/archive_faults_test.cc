// Runs of the built program over archives with one fault each: every way an archive can
// fail to verify gives its own "NOT VERIFIED:" line on standard output and status 1, and the
// archives that are odd but sound still verify.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/json_report.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::ArchivePlan;
using testing_support::BinaryPath;
using testing_support::RunProgram;

// Drives the built verifier over archives that the support writer builds with one named fault
// each. It checks the exit status, the first line of standard output, an empty standard error and,
// in a second run with `--format json`, the failing check's text. Each FaultCase row pairs a
// writer fault with the line it must produce. Cases() builds the table that both the parameterized
// suite and the coverage test read, and INSTANTIATE_TEST_SUITE_P makes each row a test named after
// its fault. A last test feeds files that are not archives at all and expects the same "NOT
// VERIFIED:" outcome.
struct FaultCase {
  // Set as ArchivePlan::fault and used for the test's name, so it must be a fault name the writer
  // knows; CoversEveryWriterFault checks the other direction only.
  std::string fault;
  std::string line;     // the first line of standard output
  bool prefix = false;  // `line` is only the start (decoder texts, digests)
  // 1 for a failure; the rows with 0 are archives that are odd but sound, and for them the
  // one-line and failure.check checks give way to a check of archive.export_id.
  int status = 1;
  // Rows per attested segment, passed to the plan unchanged. With the default {3, 2} the archive
  // holds 5 rows, attestation 2 starts at row_00000004, and attestation 1 covers
  // row_00000001..row_00000003, as the messages below say.
  std::vector<int64_t> segments = {3, 2};
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

const std::string kNV = "NOT VERIFIED: ";

// A fresh table on each call. Rows that omit the last two fields take status 1 and segments {3,
// 2}. The rows-truncated row sets {2, 5}: attestation 2 then claims 5 rows, but the writer's cut
// leaves 3, giving "3 of 5 rows".
std::vector<FaultCase> Cases() {
  // Kept with its quotes because the messages print the key id quoted.
  const std::string kid = "\"kid-test-0001\"";
  return {
      // The container and its entries.
      {"not-gzip", kNV + "not a gzip archive: gzip: invalid header"},
      {"truncated-gzip", kNV + "at the end of the archive: gzip: unexpected end of input"},
      {"gzip-cut-half", kNV + "reading attestations.jsonl: gzip: unexpected end of input"},
      {"manifest-dir", kNV + "expected manifest.json, found \"manifest.json\""},
      {"manifest-huge-header",
       kNV + "manifest.json is 1099511627776 bytes, over the 1048576 limit"},
      {"rows-huge-header", kNV + "rows.jsonl line 1: ", true},
      {"missing-readme", kNV + "expected README.md, found \"rows.jsonl\""},
      {"extra-entry", kNV + "unexpected entry \"notes.txt\" after rows.jsonl"},
      {"readme-changed", kNV + "README.md does not match the manifest digest (203 bytes, sha256 ",
       true},
      {"junk-after-end",
       kNV + "at the end of the archive: data after the tar end marker is not zero padding"},
      {"padding-after-end", "VERIFIED: audit export exp_20261202_0001", false, 0},
      {"zeros-after-end", kNV + "at the end of the archive: more than 4194304 bytes of zero "
                                "padding after the tar end marker"},
      {"second-member",
       kNV + "at the end of the archive: a gzip member starts after the tar end marker"},
      {"empty-member",
       kNV + "at the end of the archive: a gzip member starts after the tar end marker"},
      {"junk-after-gzip",
       kNV + "at the end of the archive: gzip: data after the last member is not a gzip member"},
      {"old-style-headers", "VERIFIED: audit export exp_20261202_0001", false, 0},
      // The manifest.
      {"manifest-trailing-newline", kNV + "manifest.json is not in canonical (JCS) form"},
      {"manifest-space", kNV + "manifest.json is not in canonical (JCS) form"},
      {"manifest-bad-int", kNV + "manifest.json: member \"first_seq\": ", true},
      {"unknown-format", kNV + "unknown archive format \"sorrelbay.audit-export/v2\""},
      {"manifest-tampered",
       kNV + "manifest signature does not match the trusted key for key id " + kid +
           ": the manifest was changed after it was signed, or signed with a different key"},
      {"manifest-unknown-member", "VERIFIED: audit export exp_20261202_0001", false, 0},
      {"manifest-at-limit", "VERIFIED: audit export exp_20261202_0001", false, 0},
      {"manifest-over-limit", kNV + "manifest.json is 1048577 bytes, over the 1048576 limit"},
      {"attestation-count", kNV + "attestations.jsonl holds 2 attestations, the manifest says 3"},
      {"attestations-digest-uppercase",
       kNV + "attestations.jsonl does not match the manifest digest (", true},
      {"readme-not-listed", kNV + "manifest does not list README.md"},
      {"row-count", kNV + "rows.jsonl holds 5 rows, the manifest says 6"},
      {"rows-digest-wrong", kNV + "rows.jsonl does not match the manifest digest (", true},
      // The attestations.
      {"attestation-not-canonical",
       kNV + "attestations.jsonl line 1 is not in canonical (JCS) form"},
      {"attestations-trailing-blank-line",
       kNV + "attestations.jsonl line 3 is not in canonical (JCS) form"},
      {"attestation-bad-signature-type",
       kNV + "attestations.jsonl line 1: member \"signature\": ", true},
      {"statement-bad-seq-type",
       kNV + "attestations.jsonl line 1: statement: member \"seq\": ", true},
      {"statement-unknown-type",
       kNV + "attestation line 1: unknown statement type \"sorrelbay.audit.attestation/v2\""},
      {"statement-wrong-workspace",
       kNV + "attestation 1 is for workspace ws_other (live), the archive for ws_7f3a (live)"},
      {"attestations-swapped",
       kNV + "attestation line 1 has seq 2, want 1 (an attestation is missing or out of order)"},
      {"statement-1-names-previous", kNV + "attestation 1 names a previous attestation"},
      {"statement-link-case", kNV + "attestation 2 does not link to the attestation before it"},
      {"statement-no-rows", kNV + "attestation 2 covers no rows"},
      {"statement-tampered",
       kNV + "attestation 1: signature does not match the trusted key for key id " + kid +
           ": the attestation was changed after it was signed, or signed with a different key"},
      // Against a command-line key an unknown key id is only a signature that does not match.
      {"statement-other-key",
       kNV + "attestation 1: signature does not match the trusted key for key id "
             "\"kid-other-0001\": the attestation was changed after it was signed, or signed "
             "with a different key"},
      {"statement-first-row-id",
       kNV + "attestation 2 starts at row row_00999999, the archive at row_00000004"},
      {"statement-last-row-id",
       kNV + "attestation 1 ends at row row_00999999, the archive at row_00000003"},
      // The rows.
      {"row-not-canonical", kNV + "rows.jsonl line 2 is not in canonical (JCS) form"},
      {"row-bad-id-type", kNV + "rows.jsonl line 2: member \"id\": ", true},
      {"row-at-limit", "VERIFIED: audit export exp_20261202_0001", false, 0},
      {"row-over-limit", kNV + "rows.jsonl line 1: line longer than 16777216 bytes"},
      {"row-deep-nesting", kNV + "rows.jsonl line 1 is not in canonical (JCS) form"},
      {"row-byte-flipped", kNV + "attestation 1: the rows digest does not match (a row in "
                                 "row_00000001..row_00000003 was changed)"},
      {"row-hash-changed",
       kNV + "rows.jsonl line 3 (row row_00000003): prev_hash does not match the row before it"},
      {"head-hash-changed",
       kNV + "attestation 1: the last row's hash is not the attested head hash"},
      {"rows-truncated",
       kNV + "rows.jsonl ends inside attestation 2 (3 of 5 rows)",
       false,
       1,
       {2, 5}},
      {"row-extra", kNV + "rows.jsonl has rows after the last attested one"},
      {"row-no-newline", kNV + "rows.jsonl line 5: last line has no newline"},
  };
}

// No fixture state: every test builds its own archive from GetParam().
class ArchiveFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ArchiveFaultTest, ReportsTheFault) {
  const FaultCase& c = GetParam();
  ArchivePlan plan;
  plan.fault = c.fault;
  plan.segments = c.segments;
  // Each test writes into its own temporary directory, so parameterized runs do not share archive
  // files.
  std::string dir = testing_support::TempDir();
  std::string path = testing_support::WriteArchiveFile(plan, dir, "export.tar.gz");
  // The manifest key's public hex is passed on the command line, so trust is judged against that
  // one key rather than the built-in list. This is why a foreign key id shows up only as a
  // signature mismatch.
  auto r =
      RunProgram({BinaryPath(), "--archive", path, "--public-key", plan.manifest_key.PublicHex()});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  // If the output has no newline, find returns npos and substr keeps the whole output.
  std::string first = r.out.substr(0, r.out.find('\n'));
  // For prefix rows, the tail comes from the decoder or a digest and is not fixed by the table.
  // The size check below still demands that some of that text follows the prefix.
  if (c.prefix) {
    EXPECT_TRUE(first.starts_with(c.line)) << "got: " << first << "\nwant prefix: " << c.line;
    EXPECT_GT(first.size(), c.line.size()) << "the reader's own text is missing";
  } else {
    EXPECT_EQ(first, c.line);
  }
  // A failure must be exactly one newline-terminated line. Verified runs print a multi-line
  // report, so they skip this check.
  if (c.status == 1) {
    EXPECT_EQ(r.out, first + "\n") << "a failure is one line";
  }
  EXPECT_EQ(r.err, "");

  // The JSON form of the same run names the same failing check.
  auto j = RunProgram({BinaryPath(), "--archive", path, "--public-key",
                       plan.manifest_key.PublicHex(), "--format", "json"});
  // The JSON run is taken together with the text run and the road name "archive"; the parsed
  // document comes back for the member checks below.
  auto doc = testing_support::ExpectJsonReport(j, r, "archive");
  if (c.status == 1) {
    // The JSON failure.check must be the whole text line without its "NOT VERIFIED: " prefix,
    // including the variable tail of prefix rows.
    EXPECT_EQ(testing_support::MemberText(doc, "failure.check"), first.substr(kNV.size()));
  } else {
    EXPECT_EQ(testing_support::MemberText(doc, "archive.export_id"), plan.export_id);
  }
}

// The test name is the fault name with each character that is not a letter or digit replaced by
// '_', as in "not-gzip" to "not_gzip". The cast to unsigned char keeps std::isalnum defined for
// bytes above 127.
INSTANTIATE_TEST_SUITE_P(Faults, ArchiveFaultTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           std::string name;
                           for (char ch : info.param.fault)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// Every fault the writer knows is in the table above, so none goes untested.
TEST(ArchiveFaultTable, CoversEveryWriterFault) {
  auto cases = Cases();
  // A linear search per writer fault; a fault missing from the table fails with its name. A table
  // row naming a fault the writer does not know is not caught here.
  for (const auto& f : testing_support::Faults()) {
    bool found = false;
    for (const auto& c : cases) found = found || c.fault == f.name;
    EXPECT_TRUE(found) << f.name;
  }
}

// A file that is not an archive at all is a verification outcome, not an operational error.
TEST(ArchiveHostileInput, ArbitraryFilesAreNotVerified) {
  std::string dir = testing_support::TempDir();
  struct Input {
    std::string name, bytes, line;
  };
  // An empty file fails as "unexpected end of input" and plain text as "invalid header". The
  // garbage case passes a gzip header and then fails at the first entry with decoder text, so
  // every line here is compared as a prefix only.
  const std::vector<Input> inputs = {
      {"empty", "", kNV + "not a gzip archive: gzip: unexpected end of input"},
      {"text", "hello, auditor\n", kNV + "not a gzip archive: gzip: invalid header"},
      // A gzip header followed by garbage instead of deflate data.
      {"garbage", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "not deflate data",
       kNV + "expected manifest.json: gzip: "},
  };
  for (const auto& in : inputs) {
    std::string path = dir + "/" + in.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(in.bytes.data(), 1, in.bytes.size(), f);
    std::fclose(f);
    // Sixty-four hex digits make a well-formed key, so key parsing passes and each run reaches the
    // archive; the key never needs to match.
    auto r = RunProgram({BinaryPath(), "--archive", path, "--public-key", std::string(64, 'a')});
    EXPECT_EQ(r.status, 1) << in.name;
    // Only the start is checked, so the variable decoder text after "gzip: " in the garbage case
    // does not matter.
    EXPECT_TRUE(r.out.starts_with(in.line)) << in.name << ": " << r.out;
    EXPECT_EQ(r.err, "") << in.name;
  }
}

}  // namespace
}  // namespace av
