// A hash mismatch on a chain's first keyed row is what a wrong key gives as well as an edited
// row: the run says so in a hint, and keeps its verdict and its VERIFY FAIL line.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_value.h"
#include "support/audit_seed.h"
#include "support/json_report.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::Fault;
using testing_support::RunResult;
using testing_support::SeedRow;

// kMaster is the key every chain in this file is hashed under; kOtherMaster, of the same length,
// is handed to the runs that must fail as if the key were wrong.
constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOtherMaster = "fedcba9876543210fedcba9876543210";
// Seconds turned into microseconds, the unit ChainWriter takes for the time of the chain's first
// row.
constexpr int64_t kStart = int64_t{1741910400} * 1000000;

// Each case gets a database of its own, so the rows one case edits never reach another.
std::string Seeded(const std::vector<SeedRow>& rows) {
  std::string url = testing_support::CreateDatabase("e2e_db");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", rows);
  return url;
}

// Builds the hint line with no trailing newline; the cases append "\n" themselves. For example,
// Hint("w1-1", 1) ends "checked with key version 1", while the standard log's chains are expected
// to name version 2.
std::string Hint(std::string_view row, int version) {
  return "hint: " + std::string(row) +
         " is the first keyed row of its chain: a wrong secret key (secret_key, "
         "SORRELBAY_SECRET_KEY) or audit key set (secrets.audit_keys) gives the same failure "
         "as an edited row; it was checked with key version " +
         std::to_string(version);
}

TEST(KeyHintTest, OnlyAMismatchOnTheFirstKeyedRowGetsTheHint) {
  // A workspace chain whose first row is hashed under key version 1.
  testing_support::ChainWriter w1(std::string(kMaster), "w1", kStart);
  // Setting key version 1 on the first row makes the hint name version 1, unlike the standard
  // log's cases.
  w1.Current("w1-1", [](SeedRow& r) { r.key_version = 1; });
  w1.Current("w1-2");
  // The same chain with its first row edited after hashing, and one with its second.
  std::vector<SeedRow> edited_first = w1.rows(), edited_second = w1.rows();
  edited_first[0].actor = "user:8";
  edited_second[1].actor = "user:8";

  // An empty err means only that no "hint:" may appear; neither the exact text nor the JSON run is
  // checked then.
  struct Case {
    std::string name;
    std::string url;
    std::string_view master;
    std::vector<std::string> args;
    std::string err;  // the whole of standard error; status 1
  } cases[] = {
      {"wrong secret key: the pre-tenancy chain fails after its legacy rows",
       Seeded(testing_support::StandardLog(kMaster)),
       kOtherMaster,
       {},
       "VERIFY FAIL: audit: pre-tenancy epoch: hash mismatch at P1 (row 2)\n" + Hint("P1", 2) +
           "\n"},
      {"wrong secret key, one workspace",
       Seeded(testing_support::StandardLog(kMaster)),
       kOtherMaster,
       {"--workspace", "w-b"},
       "VERIFY FAIL: audit: workspace w-b: hash mismatch at w-b-1 (row 0)\n" + Hint("w-b-1", 2) +
           "\n"},
      {"wrong secret key, key version 1",
       Seeded(w1.rows()),
       kOtherMaster,
       {},
       "VERIFY FAIL: audit: workspace w1: hash mismatch at w1-1 (row 0)\n" + Hint("w1-1", 1) +
           "\n"},
      {"the first keyed row edited: the same failure, the same hint",
       Seeded(edited_first),
       kMaster,
       {},
       "VERIFY FAIL: audit: workspace w1: hash mismatch at w1-1 (row 0)\n" + Hint("w1-1", 1) +
           "\n"},
      {"a later row edited: no hint",
       Seeded(edited_second),
       kMaster,
       {},
       "VERIFY FAIL: audit: workspace w1: hash mismatch at w1-2 (row 1)\n"},
      {"a broken link on the first keyed row: no hint",
       Seeded(testing_support::StandardLog(kMaster, Fault::kFirstRowPrevHash)),
       kMaster,
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // c.master is the key the verifier runs with; it differs from kMaster only in the wrong-key
    // cases.
    const RunResult text = testing_support::RunVerifier(c.url, c.master, c.args);
    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_EQ(text.out, "");
    if (c.err.empty()) {
      EXPECT_EQ(text.err.find("hint:"), std::string::npos) << text.err;
      continue;
    }
    EXPECT_EQ(text.err, c.err);

    // The same run again as JSON; the document's failure.hint must match the text run's hint line.
    std::vector<std::string> json_args = c.args;
    json_args.push_back("--format=json");
    const RunResult json = testing_support::RunVerifier(c.url, c.master, json_args);
    base::json::Value doc = testing_support::ExpectJsonReport(json, text, "database");
    const size_t hint = c.err.find("hint: ");
    // substr drops the final "\n" of err. In "a later row edited", err has no "hint: ", so the
    // member is expected to read "<missing>".
    EXPECT_EQ(
        testing_support::MemberText(doc, "failure.hint"),
        hint == std::string::npos ? "<missing>" : c.err.substr(hint, c.err.size() - hint - 1));
  }
}

}  // namespace
}  // namespace av
