// The examples of docs/report-format.md are what the program really prints: each is run and
// compared, byte for byte after canonicalising the example, with the real document.
#include <gtest/gtest.h>

#include <string>

#include "support/archive_writer.h"
#include "support/json_report.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::ArchivePlan;
using testing_support::BinaryPath;
using testing_support::DocExamples;
using testing_support::NormalisedReport;
using testing_support::RunOptions;
using testing_support::RunProgram;

TEST(ReportFormatDoc, ArchiveExamplesAreRealOutput) {
  const auto examples = DocExamples();
  RunOptions o;
  o.dir = testing_support::TempDir();
  ArchivePlan sound;
  ArchivePlan flipped;
  flipped.fault = "row-byte-flipped";
  // Four archives share one directory; tampered.tar.gz carries the row-byte-flipped fault, and
  // missing.tar.gz is never written, so the archive-unverifiable case runs against an absent file
  // and expects status 2.
  testing_support::WriteArchiveFile(sound, o.dir, "export.tar.gz");
  testing_support::WriteArchiveFile(flipped, o.dir, "tampered.tar.gz");
  testing_support::WriteArchiveFile(testing_support::NextExport(sound), o.dir, "next.tar.gz");
  // after-gap.tar.gz continues the sound export with the series-seq-gap link fault, which the
  // series-not-intact case expects to end with status 1.
  testing_support::WriteArchiveFile(testing_support::NextExport(sound, "series-seq-gap"), o.dir,
                                    "after-gap.tar.gz");
  // The key comes from the sound plan's manifest key; archive-unknown-key leaves out --public-key
  // and expects status 3.
  const std::string key = sound.manifest_key.PublicHex();
  struct Case {
    std::string example;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"archive-verified", {"--archive", "export.tar.gz", "--public-key", key}, 0},
      {"archive-not-intact", {"--archive", "tampered.tar.gz", "--public-key", key}, 1},
      {"archive-unverifiable", {"--archive", "missing.tar.gz", "--public-key", key}, 2},
      {"archive-unknown-key", {"--archive", "export.tar.gz"}, 3},
      {"series-verified",
       {"--archive", "export.tar.gz", "--series", "next.tar.gz", "--public-key", key},
       0},
      {"series-not-intact",
       {"--archive", "export.tar.gz", "--series", "after-gap.tar.gz", "--public-key", key},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example);
    auto it = examples.find(c.example);
    // An ASSERT failure ends the whole test, so cases after a missing example are not run.
    ASSERT_NE(it, examples.end()) << "the document has no example " << c.example;
    // Every case runs with --format json ahead of its own arguments.
    std::vector<std::string> argv = {BinaryPath(), "--format", "json"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(argv, o);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Both the document's example and the real output must be valid reports before they are
    // compared.
    testing_support::ExpectValidReport(it->second);
    testing_support::ExpectValidReport(r.out);
    // Both sides pass through NormalisedReport first, so only what survives it is compared.
    EXPECT_EQ(NormalisedReport(r.out), NormalisedReport(it->second)) << "real output:\n" << r.out;
  }
}

}  // namespace
}  // namespace av
