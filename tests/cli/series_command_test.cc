// The series command against a trust list that knows one key id, so that an archive in the
// middle of a series can be signed with a key the list does not hold.
#include "cli/series_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "archive/keys.h"
#include "support/archive_writer.h"
#include "support/run.h"

namespace av::cli {
namespace {

using testing_support::ArchivePlan;
using testing_support::NextExport;
using testing_support::SigningKey;

struct Outcome {
  ExitStatus status;
  std::string out, err;
};

Outcome RunSeries(const std::vector<ArchivePlan>& plans) {
  std::string dir = testing_support::TempDir();
  std::vector<std::string> paths;
  for (size_t i = 0; i < plans.size(); i++) {
    paths.push_back(
        testing_support::WriteArchiveFile(plans[i], dir, std::to_string(i + 1) + ".tar.gz"));
  }
  ArchivePlan defaults;
  auto pub = archive::ParsePublicKey(defaults.manifest_key.PublicHex());
  EXPECT_TRUE(pub.has_value());
  std::vector<archive::TrustedKey> keys = {{defaults.manifest_key.key_id, *pub}};
  std::ostringstream out, err;
  ExitStatus status = VerifySeriesWith(out, err, paths, keys);
  return {status, out.str(), err.str()};
}

// Three consecutive exports; the middle one signed throughout with a key id the trust list
// does not hold.
std::vector<ArchivePlan> MiddleUnknown() {
  std::vector<ArchivePlan> plans(1);
  plans.push_back(NextExport(plans[0]));
  plans[1].manifest_key = plans[1].statement_key =
      SigningKey::FromName("kid-new-0002", "a newer key");
  plans.push_back(NextExport(plans[1]));
  plans[2].manifest_key = plans[2].statement_key = plans[0].manifest_key;
  return plans;
}

TEST(SeriesCommand, MiddleArchiveWithUnknownKey) {
  Outcome r = RunSeries(MiddleUnknown());
  EXPECT_EQ(r.status, ExitStatus::kUnknownKey) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("UNKNOWN KEY: "), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find("/2.tar.gz: the manifest is signed with key id \"kid-new-0002\", which is not in "
                 "this verifier's trust list.\n  This is not a pass."),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("VERIFIED"), std::string::npos) << r.out;
}

// An archive after the unknown one that does not verify turns the status into 1.
TEST(SeriesCommand, FailureAfterUnknownKeyWins) {
  auto plans = MiddleUnknown();
  plans[2].fault = "statement-tampered";
  Outcome r = RunSeries(plans);
  EXPECT_EQ(r.status, ExitStatus::kNotIntact) << r.out << r.err;
  EXPECT_NE(r.out.find("/3.tar.gz: attestation 5: signature does not match the trusted key"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.rfind("NOT VERIFIED: ", 0), 0u) << r.out;
}

TEST(SeriesCommand, SoundWithTheKnownKey) {
  auto plans = MiddleUnknown();
  plans[1].manifest_key = plans[1].statement_key = plans[0].manifest_key;
  plans[2] = NextExport(plans[1]);
  Outcome r = RunSeries(plans);
  EXPECT_EQ(r.status, ExitStatus::kSuccess) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("VERIFIED: series of 3 audit exports\n", 0), 0u) << r.out;
}

}  // namespace
}  // namespace av::cli
