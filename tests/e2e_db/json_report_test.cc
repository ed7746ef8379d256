// The JSON report of the database road, held against the text form of the same runs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/audit_seed.h"
#include "support/json_report.h"
#include "support/pg.h"
#include "support/run.h"

namespace {

using testing_support::ExpectJsonReport;
using testing_support::Fault;
using testing_support::MemberText;
using testing_support::RunResult;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";

RunResult RunVerifier(const std::string& url, std::vector<std::string> args,
              std::map<std::string, std::string> env = {}) {
  args.insert(args.begin(), testing_support::BinaryPath());
  env.emplace("SORRELBAY_DATABASE_URL", url);
  env.emplace("SORRELBAY_SECRET_KEY", std::string(kMaster));
  testing_support::RunOptions options;
  options.dir = testing_support::TempDir();
  options.env = env;
  return testing_support::RunProgram(args, options);
}

// Runs `args` in text form and in JSON form and checks the document against the text.
base::json::Value JsonAgainstText(const std::string& url, std::vector<std::string> args,
                                  std::map<std::string, std::string> env = {}) {
  RunResult text = RunVerifier(url, args, env);
  args.insert(args.end(), {"--format", "json"});
  return ExpectJsonReport(RunVerifier(url, args, env), text, "database");
}

std::string SeededDB(Fault fault) {
  std::string url = testing_support::CreateDatabase("e2e_json");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", testing_support::StandardLog(kMaster, fault));
  return url;
}

// Every way the chain verifier can fail: the document names the same chain, row and index
// as the VERIFY FAIL line, and the line is made of exactly those values.
TEST(DatabaseJsonReport, EveryFailureReasonMatchesTheTextLine) {
  for (const std::string& name : testing_support::FaultNames()) {
    if (name == "none") continue;
    SCOPED_TRACE(name);
    const std::string url = SeededDB(*testing_support::ParseFault(name));
    RunResult text = RunVerifier(url, {});
    base::json::Value doc = JsonAgainstText(url, {});
    if (name == "null-workspace") {  // the chains cannot be listed: no verdict on a row
      EXPECT_EQ(text.status, 2) << text.err;
      continue;
    }
    ASSERT_EQ(text.status, 1) << text.err;
    const std::string line = "VERIFY FAIL: audit: " + MemberText(doc, "failure.chain") + ": " +
                             MemberText(doc, "failure.reason") + " at " +
                             MemberText(doc, "failure.row_id") + " (row " +
                             MemberText(doc, "failure.index") + ")\n";
    EXPECT_EQ(text.err, line);
  }
}

TEST(DatabaseJsonReport, VerifiedRunCarriesTheCounts) {
  const std::string url = SeededDB(Fault::kNone);
  base::json::Value all = JsonAgainstText(url, {});
  EXPECT_EQ(MemberText(all, "database.plane"), "live");
  EXPECT_EQ(MemberText(all, "database.scope"), "all chains");
  EXPECT_EQ(MemberText(all, "database.chains"), "4");
  EXPECT_EQ(MemberText(all, "database.legacy_rows"), "3");
  EXPECT_EQ(MemberText(all, "database.verified_rows"), "14");
  EXPECT_EQ(MemberText(all, "database.checkpoint.id"), "C1");
  EXPECT_EQ(MemberText(all, "database.seal"), "S1");

  base::json::Value one = JsonAgainstText(url, {"--workspace", "w-b"});
  EXPECT_EQ(MemberText(one, "database.scope"), "workspace w-b");
  EXPECT_EQ(MemberText(one, "database.verified_rows"), "3");
  ASSERT_NE(one.Find("database"), nullptr);
  EXPECT_TRUE(one.Find("database")->Find("checkpoint")->is_null());
  EXPECT_TRUE(one.Find("database")->Find("seal")->is_null());
}

// Failures before any verdict keep standard error empty and carry their line as "error".
TEST(DatabaseJsonReport, RefusalsAreUnverifiable) {
  const std::string url = SeededDB(Fault::kNone);
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string error_start;
  } cases[] = {
      {{}, {{"SORRELBAY_SECRET_KEY", "too-short"}}, "config: config: "},
      {{}, {{"SORRELBAY_SECRETS_AUDIT_KEYS", "3:short"}}, "keyring: secrets: audit keys: "},
      {{"--workspace", "w", "--epoch", "pre-tenancy"}, {},
       "audit-verify: --workspace and --epoch are mutually exclusive"},
      {{"--epoch", "later"}, {}, "audit-verify: unknown --epoch \"later\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_start);
    base::json::Value doc = JsonAgainstText(url, c.args, c.env);
    EXPECT_TRUE(MemberText(doc, "failure.error").starts_with(c.error_start)) << MemberText(doc, "failure.error");
    EXPECT_EQ(MemberText(doc, "exit_status"), "2");
  }
}

// The database examples of docs/report-format.md are what the program prints for the
// standard log, intact and with one row's metadata changed.
TEST(DatabaseJsonReport, DocExamplesAreRealOutput) {
  const auto examples = testing_support::DocExamples();
  struct Case {
    std::string example;
    Fault fault;
  } cases[] = {
      {"database-verified", Fault::kNone},
      {"database-not-intact", Fault::kChangedMetadata},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example);
    auto it = examples.find(c.example);
    ASSERT_NE(it, examples.end()) << "the document has no example " << c.example;
    RunResult r = RunVerifier(SeededDB(c.fault), {"--format", "json"});
    EXPECT_EQ(testing_support::NormalisedReport(r.out), testing_support::NormalisedReport(it->second))
        << "real output:\n" << r.out;
  }
}

}  // namespace
