// The JSON report of the database road, held against the text form of the same runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "audit/row.h"
#include "base/hex.h"
#include "base/json_value.h"
#include "support/audit_seed.h"
#include "support/json_report.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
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

  auto chains = [](const base::json::Value& doc) {
    std::string out;
    const base::json::Value* list = doc.Find("database")->Find("verified_chains");
    if (list != nullptr) base::json::AppendJSON(out, *list);
    return out;
  };
  EXPECT_EQ(chains(all),
            R"([{"chain":"pre-tenancy epoch","rows":8},{"chain":"workspace w-a","rows":3},)"
            R"({"chain":"workspace w-b","rows":3},{"chain":"workspace w-c","rows":3}])");
  EXPECT_EQ(chains(one), R"([{"chain":"workspace w-b","rows":3}])");
  EXPECT_EQ(all.Find("database")->Find("snapshot_at"), nullptr) << "no snapshot, no time";
}

// The document without its "database"."snapshot_at" member, in canonical text.
std::string WithoutSnapshotTime(base::json::Value doc) {
  for (base::json::Member& m : doc.members()) {
    if (m.name != "database") continue;
    std::erase_if(m.value.members(),
                  [](const base::json::Member& d) { return d.name == "snapshot_at"; });
  }
  std::string out;
  base::json::AppendJSON(out, doc);
  return out;
}

// Read from one snapshot, on one connection or several, the report is the sequential one's
// plus the time of the snapshot, which falls within the run; the same for a failure.
TEST(DatabaseJsonReport, SnapshotRunsAddTheSnapshotTime) {
  for (Fault fault : {Fault::kNone, Fault::kChangedMetadata}) {
    const std::string url = SeededDB(fault);
    const std::string sequential = WithoutSnapshotTime(JsonAgainstText(url, {}));
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--jobs", "2"}, std::vector<std::string>{"--snapshot"}}) {
      SCOPED_TRACE(args[0]);
      const std::string before = audit::FormatTime(
          std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
      base::json::Value doc = JsonAgainstText(url, args);
      const std::string after = audit::FormatTime(
          std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
      const std::string at = MemberText(doc, "database.snapshot_at");
      // Both texts are "YYYY-MM-DDTHH:MM:SS.ffffffZ", which sort as the times they name; the
      // document comes from the second of the two runs JsonAgainstText makes.
      EXPECT_EQ(at.size(), before.size()) << at;
      EXPECT_LE(before, at);
      EXPECT_LE(at, after);
      EXPECT_EQ(WithoutSnapshotTime(std::move(doc)), sequential);
    }
  }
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
      {{"--workspace", "w", "--epoch", "pre-tenancy"},
       {},
       "audit-verify: --workspace and --epoch are mutually exclusive"},
      {{"--epoch", "later"}, {}, "audit-verify: unknown --epoch \"later\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_start);
    base::json::Value doc = JsonAgainstText(url, c.args, c.env);
    EXPECT_TRUE(MemberText(doc, "failure.error").starts_with(c.error_start))
        << MemberText(doc, "failure.error");
    EXPECT_EQ(MemberText(doc, "exit_status"), "2");
  }
}

// The lines of `text` after its first, each without its newline.
std::vector<std::string> LinesAfterFirst(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size();) {
    const size_t end = text.find('\n', at + 1);
    lines.push_back(text.substr(at + 1, end - at - 1));
    at = end;
  }
  return lines;
}

// The stored hash of row `id` of the standard log.
std::string SeededHash(std::string_view id) {
  for (const auto& r : testing_support::StandardLog(kMaster)) {
    if (r.id == id) return r.hash;
  }
  return "<no row " + std::string(id) + ">";
}

// --explain on a row whose metadata changed after it was hashed: the bytes shown, hashed
// with the chain's key by the test's own writer, give the hash shown as recomputed, and the
// stored hash is the one the writer made. The JSON report carries the same.
TEST(DatabaseExplain, HashMismatchShowsTheHashedBytes) {
  const std::string url = SeededDB(Fault::kChangedMetadata);
  const RunResult plain = RunVerifier(url, {});
  const RunResult r = RunVerifier(url, {"--explain"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(plain.err, "VERIFY FAIL: audit: workspace w-b: hash mismatch at w-b-2 (row 1)\n");
  ASSERT_TRUE(r.err.starts_with(plain.err)) << r.err;
  const std::vector<std::string> lines = LinesAfterFirst(r.err);
  ASSERT_EQ(lines.size(), 4u) << r.err;

  const std::string kHashed = "explain: hashed bytes (prev_hash, then the canonical row form): ";
  ASSERT_TRUE(lines[0].starts_with(kHashed)) << lines[0];
  auto hashed = base::json::Parse(lines[0].substr(kHashed.size()));
  ASSERT_TRUE(hashed && hashed->kind() == base::json::Value::Kind::kString) << lines[0];
  const std::string& bytes = hashed->text();
  EXPECT_TRUE(bytes.starts_with(SeededHash("w-b-1"))) << "the row's prev_hash comes first";
  EXPECT_NE(bytes.find(R"("ip":"10.0.0.2")"), std::string::npos) << "the changed metadata";

  const std::string chain_key = testing_support::SeedChainKey(kMaster, 2, "w-b");
  const std::string recomputed = testing_support::SeedHmacHex(chain_key, bytes);
  const std::string stored = SeededHash("w-b-2");
  EXPECT_NE(recomputed, stored);
  EXPECT_EQ(lines[1], "explain: key version: 2");
  EXPECT_EQ(lines[2], "explain: stored hash: \"" + stored + "\"");
  EXPECT_EQ(lines[3], "explain: recomputed hash: \"" + recomputed + "\"");
  EXPECT_EQ(RunVerifier(url, {"--explain", "--jobs", "2"}).err, r.err) << "as sequentially";

  // No key, nor the audit key it was derived from, in any form.
  const std::string audit_key = testing_support::SeedAuditKey(kMaster, 2);
  for (const std::string& secret : {std::string(kMaster), chain_key, audit_key}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(base::HexEncode(secret)), std::string::npos);
  }

  base::json::Value doc = JsonAgainstText(url, {"--explain"});
  EXPECT_EQ(MemberText(doc, "failure.row_id"), "w-b-2");
  EXPECT_EQ(MemberText(doc, "failure.explain.hashed"), bytes);
  EXPECT_EQ(MemberText(doc, "failure.explain.key_version"), "2");
  EXPECT_EQ(MemberText(doc, "failure.explain.stored_hash"), stored);
  EXPECT_EQ(MemberText(doc, "failure.explain.computed_hash"), recomputed);
}

// For every other failing row the neighbours' ids and hashes are shown; a failure that
// compared no rows (the chain's end) adds nothing. The VERIFY FAIL line stays as it is, and
// the JSON report carries an explanation exactly when the text does.
TEST(DatabaseExplain, OtherFailuresShowTheNeighbours) {
  struct Case {
    Fault fault;
    std::vector<std::string> want;  // the explain lines
  } cases[] = {
      {Fault::kDeletedRow,
       {"explain: previous row: id \"C1\", hash \"" + SeededHash("C1") + "\"",
        "explain: failing row: id \"P3\", prev_hash \"" + SeededHash("P2") + "\", hash \"" +
            SeededHash("P3") + "\""}},
      {Fault::kFirstRowPrevHash,
       {"explain: previous row: none (first row of the chain)",
        "explain: failing row: id \"L1\", prev_hash \"" + std::string(64, 'a') + "\", hash \"" +
            SeededHash("L1") + "\""}},
      {Fault::kMissingCheckpoint, {}},
  };
  for (const auto& c : cases) {
    const std::string url = SeededDB(c.fault);
    const RunResult plain = RunVerifier(url, {});
    const RunResult r = RunVerifier(url, {"--explain"});
    SCOPED_TRACE(plain.err);
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(r.err.starts_with(plain.err)) << r.err;
    const std::vector<std::string> lines = LinesAfterFirst(r.err);
    EXPECT_EQ(lines, c.want) << r.err;
    EXPECT_EQ(RunVerifier(url, {"--explain", "--jobs", "2"}).err, r.err) << "as sequentially";
    base::json::Value doc = JsonAgainstText(url, {"--explain"});
    const base::json::Value* explain = doc.Find("failure")->Find("explain");
    EXPECT_EQ(explain != nullptr, !lines.empty());
    if (c.fault == Fault::kDeletedRow) {
      EXPECT_EQ(MemberText(doc, "failure.explain.previous_row.id"), "C1");
      EXPECT_EQ(MemberText(doc, "failure.explain.previous_row.hash"), SeededHash("C1"));
      EXPECT_EQ(MemberText(doc, "failure.explain.row.prev_hash"), SeededHash("P2"));
    }
    if (c.fault == Fault::kFirstRowPrevHash) {
      ASSERT_NE(explain, nullptr);
      EXPECT_TRUE(explain->Find("previous_row")->is_null());
    }
  }
}

// The database examples of docs/report-format.md are what the program prints for the
// standard log, intact and with one row's metadata changed.
TEST(DatabaseJsonReport, DocExamplesAreRealOutput) {
  const auto examples = testing_support::DocExamples();
  struct Case {
    std::string example;
    Fault fault;
    std::vector<std::string> args;
  } cases[] = {
      {"database-verified", Fault::kNone, {}},
      {"database-not-intact", Fault::kChangedMetadata, {}},
      {"database-not-intact-explain", Fault::kChangedMetadata, {"--explain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example);
    auto it = examples.find(c.example);
    ASSERT_NE(it, examples.end()) << "the document has no example " << c.example;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format", "json"});
    RunResult r = RunVerifier(SeededDB(c.fault), args);
    testing_support::ExpectValidReport(it->second);
    testing_support::ExpectValidReport(r.out);
    EXPECT_EQ(testing_support::NormalisedReport(r.out),
              testing_support::NormalisedReport(it->second))
        << "real output:\n"
        << r.out;
  }
}

// `json` with every "verified_at" and "full_read_at" time replaced by "T": runs at different
// moments compare.
std::string Timeless(const std::string& json) {
  static const std::regex kTime("\"(verified_at|full_read_at)\":\"[^\"]*\"");
  return std::regex_replace(json, kTime, "\"$1\":\"T\"");
}

// With --state the report gives each chain's head as recorded before the run (none on the
// first run) and as recorded by it; the document's example is a real run, and a parallel run
// gives the same document.
TEST(DatabaseJsonReport, StateHeadsAreReported) {
  std::vector<testing_support::SeedRow> rows = testing_support::StandardLog(kMaster);
  const testing_support::SeedRow newest = rows.back();  // w-b-3, added after the first run
  rows.pop_back();
  const std::string url = testing_support::CreateDatabase("e2e_json");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", rows);
  const std::string dir = testing_support::TempDir();
  const std::string path = dir + "/state.json";

  RunResult first = RunVerifier(url, {"--format", "json", "--state", path});
  ASSERT_EQ(first.status, 0) << first.out;
  testing_support::ExpectValidReport(first.out);
  auto doc = base::json::Parse(first.out.substr(0, first.out.size() - 1));
  ASSERT_TRUE(doc) << first.out;
  const base::json::Value* chains = doc->Find("database")->Find("state")->Find("chains");
  ASSERT_NE(chains, nullptr) << first.out;
  ASSERT_EQ(chains->elements().size(), 4u);
  for (const base::json::Value& c : chains->elements()) {
    EXPECT_TRUE(c.Find("recorded")->is_null()) << first.out;
  }
  EXPECT_EQ(MemberText(chains->elements()[2], "chain"), "workspace w-b");
  EXPECT_EQ(MemberText(chains->elements()[2], "new.rows"), "2");
  EXPECT_EQ(MemberText(chains->elements()[2], "new.last_id"), "w-b-2");

  testing_support::InsertRows(url, "public", {newest});
  std::filesystem::copy_file(path, dir + "/parallel.json");
  RunResult second = RunVerifier(url, {"--format", "json", "--state", path});
  ASSERT_EQ(second.status, 0) << second.out;
  testing_support::ExpectValidReport(second.out);
  const auto examples = testing_support::DocExamples();
  ASSERT_TRUE(examples.contains("database-verified-state"));
  EXPECT_EQ(Timeless(testing_support::NormalisedReport(second.out)),
            Timeless(testing_support::NormalisedReport(examples.at("database-verified-state"))))
      << "real output:\n"
      << second.out;
  // The parallel run's report adds the snapshot's time; the heads are the same.
  RunResult parallel =
      RunVerifier(url, {"--format", "json", "--jobs", "4", "--state", dir + "/parallel.json"});
  EXPECT_EQ(parallel.status, 0);
  testing_support::ExpectValidReport(parallel.out);
  auto state_of = [](const RunResult& r) {
    auto v = base::json::Parse(r.out.substr(0, r.out.size() - 1));
    const base::json::Value* state = v ? v->Find("database")->Find("state") : nullptr;
    std::string raw;
    if (state != nullptr) base::json::AppendJSON(raw, *state);
    return Timeless(raw);
  };
  EXPECT_NE(state_of(second), "");
  EXPECT_EQ(state_of(parallel), state_of(second));
}

}  // namespace
}  // namespace av
