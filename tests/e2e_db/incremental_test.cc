// Incremental runs against the real server: a chain taken up at its trusted head answers as a
// full read for everything after the head, and the rows before it are held by their count.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audit/row.h"
#include "base/json.h"
#include "base/json_value.h"
#include "e2e_db/growing_log.h"
#include "state/document.h"
#include "support/audit_seed.h"
#include "support/json_report.h"
#include "support/pg.h"

namespace av {
namespace {

using growing_log::Log;
using growing_log::Read;
using growing_log::RunResult;
using growing_log::Slurp;
using growing_log::Verify;
using testing_support::Fault;
using testing_support::SeedRow;

// `text` with every time of the form the verifier writes replaced by "T".
std::string Timeless(const std::string& text) {
  // Matches only UTC times with a four-digit year and exactly six fractional digits ending in Z,
  // so times in any other shape pass through unchanged.
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  return std::regex_replace(text, kTime, "T");
}

// Binary mode writes the text byte for byte and trunc drops any earlier contents; the temporary
// stream is closed at the end of the statement, so the file is complete before the next verifier
// run reads it.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Rewrites the state file at `path` with `edit` applied to the entry of `workspace`.
void EditEntry(const std::string& path, const std::string& workspace,
               const std::function<void(state::Entry&)>& edit) {
  // Only epoch-1 entries whose workspace matches are edited; if none match, the document is still
  // re-encoded and written back.
  state::Document doc = Read(path);
  for (state::Entry& e : doc.Chains) {
    if (e.Chain.Epoch == 1 && e.Chain.Workspace == workspace) edit(e);
  }
  Write(path, state::Encode(doc).value());
}

// Floors to microseconds so the time has no finer digits than the times this test compares
// against.
std::string DaysAgo(int days) {
  return audit::FormatTime(std::chrono::floor<std::chrono::microseconds>(
      std::chrono::system_clock::now() - std::chrono::days(days)));
}

TEST(IncrementalRunTest, RowsAfterTheHeadsAreReadAndTheRestCounted) {
  Log log;
  const std::string dir = testing_support::TempDir();
  const std::string path = dir + "/state.json";
  // The first plain run writes the state file that the later incremental runs take up.
  ASSERT_EQ(Verify(log, {"--state", path}).status, 0);
  const state::Document first = Read(path);
  // The three appended rows, two in w-a and one in w-b, are the "3 rows read after the heads"
  // expected below.
  log.Grow({"w-a", "w-a", "w-b"});
  // Keeps the state as it was before the incremental run, so the --jobs and --snapshot runs below
  // start from the same heads.
  std::filesystem::copy_file(path, dir + "/before.json");

  RunResult r = Verify(log, {"--state", path, "--incremental"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "the index is there: no notice";
  EXPECT_EQ(Timeless(r.out),
            "live (all chains): incremental: 3 chain(s): 3 continued from their trusted heads, 0 "
            "read in full; 8 rows up to the heads counted, not read again (read in full at T or "
            "later); 3 rows read after the heads, 0 in chains read in full; 0 legacy rows no "
            "checkpoint (no legacy rows); 3 rows individually verified; pre-tenancy epoch sealed "
            "by S1; chain ok\n");
  const state::Document after = Read(path);
  // w-a held 3 rows at its head and gained 2, so the entry now counts 5 and ends at w-a-5.
  const state::Entry* w_a = after.Find("live", audit::Chain{1, "w-a"});
  ASSERT_NE(w_a, nullptr);
  EXPECT_EQ(w_a->Rows, 5);
  EXPECT_EQ(w_a->LastID, "w-a-5");
  // A continued chain keeps FullReadAt but gets a new VerifiedAt.
  EXPECT_EQ(w_a->FullReadAt, first.Find("live", audit::Chain{1, "w-a"})->FullReadAt)
      << "a continued chain keeps the time of its last full read";
  EXPECT_NE(w_a->VerifiedAt, first.Find("live", audit::Chain{1, "w-a"})->VerifiedAt);

  // On three connections, and from one snapshot on one: the same answer and the same state.
  static const std::regex kRunTime("\"(verified_at|written_at)\":\"[^\"]*\"");
  for (const std::string way : {"--jobs=3", "--snapshot"}) {
    // substr(2, 4) turns "--jobs=3" into "jobs" and "--snapshot" into "snap", so the two copies
    // get distinct names.
    const std::string copy = dir + "/" + way.substr(2, 4) + ".json";
    std::filesystem::copy_file(dir + "/before.json", copy);
    RunResult other = Verify(log, {"--state", copy, "--incremental", way});
    EXPECT_EQ(other.status, r.status) << way;
    EXPECT_EQ(other.out, r.out) << way;
    EXPECT_EQ(other.err, r.err) << way;
    EXPECT_EQ(std::regex_replace(Slurp(copy), kRunTime, "T"),
              std::regex_replace(Slurp(path), kRunTime, "T"))
        << way;
  }
}

// Splits `log` where it stops being `sound`: each chain's rows (in chain order) up to the first
// that differs go to the first part, the rest, and every row of a chain `sound` lacks, to the
// second.
std::pair<std::vector<SeedRow>, std::vector<SeedRow>> SplitAtFault(
    const std::vector<SeedRow>& log, const std::vector<SeedRow>& sound) {
  // Groups rows by chain and orders each chain the way the verifier walks it.
  auto by_chain = [](const std::vector<SeedRow>& rows) {
    std::map<std::tuple<int, std::string, bool>, std::vector<SeedRow>> chains;
    for (const SeedRow& s : rows) {
      // The has_value flag keeps rows with a NULL workspace apart from rows whose workspace is the
      // empty string, though both map to "".
      chains[{s.epoch, s.workspace.value_or(""), s.workspace.has_value()}].push_back(s);
    }
    for (auto& [key, c] : chains) {
      std::sort(c.begin(), c.end(), [](const SeedRow& a, const SeedRow& b) {
        // Chain order is created_micros, then id as the tie-break.
        return std::tie(a.created_micros, a.id) < std::tie(b.created_micros, b.id);
      });
    }
    return chains;
  };
  // Rows count as the same only if every seeded field matches, including hashes and times.
  auto same = [](const SeedRow& a, const SeedRow& b) {
    auto fields = [](const SeedRow& s) {
      return std::tie(s.id, s.entity_type, s.entity_id, s.action, s.actor, s.before, s.after,
                      s.metadata, s.result, s.error, s.prev_hash, s.hash, s.key_version,
                      s.canon_version, s.workspace, s.epoch, s.created_micros);
    };
    return fields(a) == fields(b);
  };
  const auto good = by_chain(sound);
  std::pair<std::vector<SeedRow>, std::vector<SeedRow>> parts;
  for (const auto& [key, rows] : by_chain(log)) {
    auto it = good.find(key);
    size_t k = 0;
    // k counts the leading rows equal to the sound chain. If the chain is absent from `sound`, k
    // stays 0 and the whole chain goes to the second part. Example: a 3-row chain whose row at
    // index 1 differs gives k = 1, row 0 in the first part and rows 1 and 2 in the second.
    while (it != good.end() && k < rows.size() && k < it->second.size() &&
           same(rows[k], it->second[k])) {
      k++;
    }
    parts.first.insert(parts.first.end(), rows.begin(), rows.begin() + k);
    parts.second.insert(parts.second.end(), rows.begin() + k, rows.end());
  }
  return parts;
}

TEST(IncrementalRunTest, EveryFaultAfterTheHeadsFailsAsInAFullRead) {
  const std::string master(growing_log::kMaster);
  const std::vector<SeedRow> sound = testing_support::StandardLog(master);
  for (const std::string& name : testing_support::FaultNames()) {
    const Fault fault = *testing_support::ParseFault(name);
    auto [before, after] = SplitAtFault(testing_support::StandardLog(master, fault), sound);
    const std::string url = testing_support::CreateDatabase("e2e_incremental");
    testing_support::CreateAuditTables(url);
    testing_support::InsertRows(url, "public", before);
    const std::string dir = testing_support::TempDir();
    // The state of the log before the fault (a log whose prefix does not verify records none).
    (void)Verify(url, {"--state", dir + "/full.json"});
    if (std::filesystem::exists(dir + "/full.json")) {
      std::filesystem::copy_file(dir + "/full.json", dir + "/incremental.json");
      std::filesystem::copy_file(dir + "/full.json", dir + "/parallel.json");
    }
    // With Fault::kNone the log equals `sound`, so every row is in the first part and nothing is
    // added here.
    if (!after.empty()) testing_support::InsertRows(url, "public", after);

    RunResult full = Verify(url, {"--state", dir + "/full.json"});
    RunResult incremental = Verify(url, {"--state", dir + "/incremental.json", "--incremental"});
    RunResult parallel =
        Verify(url, {"--state", dir + "/parallel.json", "--incremental", "--jobs", "3"});
    // The full read passes exactly when the log has no fault.
    EXPECT_EQ(full.status == 0, fault == Fault::kNone) << name << ": " << full.err;
    for (const RunResult* r : {&incremental, &parallel}) {
      EXPECT_EQ(r->status, full.status) << name;
      EXPECT_EQ(r->err, full.err) << name;
      // Standard output is compared only on failure, because a passing incremental run reports
      // continued chains where a full read does not.
      if (full.status != 0) {
        EXPECT_EQ(r->out, full.out) << name;
      }
    }
    EXPECT_EQ(parallel.out, incremental.out) << name;
    if (fault == Fault::kNone) {
      // In the fault-free case all four chains of the standard log are continued from their heads.
      EXPECT_NE(incremental.out.find("4 continued from their trusted heads"), std::string::npos)
          << incremental.out;
    }
  }
}

TEST(IncrementalRunTest, RowsBeforeTheHeadAreHeldByTheirCountAndTheHeadByItsHash) {
  struct Case {
    std::string name;
    std::function<void(Log&)> damage;
    // Each case damages w-a after a state file recorded it with 3 rows. A deleted row makes the
    // count 2 and an inserted row makes it 4; an edit to the head itself shows as a hash mismatch.
    std::string error;  // "T" stands for the time w-a's head was recorded
  } cases[] = {
      {"a row before the head deleted",
       [](Log& l) { l.SQL("DELETE FROM action_logs WHERE id = 'w-a-1'"); },
       "VERIFY FAIL: audit: workspace w-a: 2 rows up to the trusted head, 3 when it was "
       "recorded (T): rows before it were removed or added at w-a-3 (row 2)\n"},
      {"a row inserted before the head",
       [](Log& l) {
         // Copies w-a-1 as w-a-0, one hour earlier and with an empty prev_hash, so it sorts first
         // in w-a.
         l.SQL(
             "INSERT INTO action_logs SELECT 'w-a-0', entity_type, entity_id, action, actor, "
             "before_state, after_state, metadata, result, error_msg, '', hash, key_version, "
             "canon_version, workspace_id, epoch, created_at - interval '1 hour' "
             "FROM action_logs WHERE id = 'w-a-1'");
       },
       "VERIFY FAIL: audit: workspace w-a: 4 rows up to the trusted head, 3 when it was "
       "recorded (T): rows before it were removed or added at w-a-3 (row 2)\n"},
      {"the head edited",
       [](Log& l) { l.SQL("UPDATE action_logs SET actor = 'user:8' WHERE id = 'w-a-3'"); },
       "VERIFY FAIL: audit: workspace w-a: hash mismatch at w-a-3 (row 2)\n"},
      {"the head moved later in time",
       [](Log& l) {
         l.SQL(
             "UPDATE action_logs SET created_at = created_at + interval '1 day' "
             "WHERE id = 'w-a-3'");
       },
       "VERIFY FAIL: audit: workspace w-a: 2 rows up to the trusted head, 3 when it was "
       "recorded (T): rows before it were removed or added at w-a-3 (row 2)\n"},
      {"a row that sorts nowhere",
       [](Log& l) {
         // Dropping NOT NULL lets w-a-2 lose its created_at, which leaves it with no place in the
         // chain's order.
         l.SQL("ALTER TABLE action_logs ALTER COLUMN created_at DROP NOT NULL");
         l.SQL("UPDATE action_logs SET created_at = NULL WHERE id = 'w-a-2'");
         // w-a-1 moves an hour earlier and a copy of it is inserted a minute after that.
         l.SQL(
             "UPDATE action_logs SET created_at = created_at - interval '1 hour' "
             "WHERE id = 'w-a-1'");
         l.SQL(
             "INSERT INTO action_logs SELECT 'w-a-0', entity_type, entity_id, action, actor, "
             "before_state, after_state, metadata, result, error_msg, prev_hash, hash, "
             "key_version, canon_version, workspace_id, epoch, created_at + interval '1 minute' "
             "FROM action_logs WHERE id = 'w-a-1'");
       },
       "VERIFY FAIL: audit: workspace w-a: 4 rows in the chain, 3 up to the trusted head and 0 "
       "after it: rows without a place in the chain's order (created_at or id is NULL) at w-a-3 "
       "(row 2)\n"},
  };
  for (const auto& c : cases) {
    Log log;
    const std::string path = testing_support::TempDir() + "/state.json";
    ASSERT_EQ(Verify(log, {"--state", path}).status, 0) << c.name;
    const std::string before = Slurp(path);
    std::string expected = c.error;
    // Only the first "(T)" is replaced, with w-a's recorded VerifiedAt in parentheses. Messages
    // without it are used as written.
    if (size_t t = expected.find("(T)"); t != std::string::npos) {
      expected.replace(t, 3,
                       "(" + Read(path).Find("live", audit::Chain{1, "w-a"})->VerifiedAt + ")");
    }
    c.damage(log);
    RunResult r = Verify(log, {"--state", path, "--incremental"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, expected) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // A failing incremental run must leave the state file byte-identical.
    EXPECT_EQ(Slurp(path), before) << c.name << ": a failing run leaves the file as it was";
  }
}

TEST(IncrementalRunTest, AnEditBeforeTheHeadWaitsForTheNextFullRead) {
  // The trade-off: an edit that keeps the count is not read by an incremental run.
  Log log;
  const std::string path = testing_support::TempDir() + "/state.json";
  ASSERT_EQ(Verify(log, {"--state", path}).status, 0);
  // This edit keeps w-a's row count, so the incremental run below still passes.
  log.SQL("UPDATE action_logs SET actor = 'user:8' WHERE id = 'w-a-1'");
  EXPECT_EQ(Verify(log, {"--state", path, "--incremental"}).status, 0);
  const std::string caught = "VERIFY FAIL: audit: workspace w-a: hash mismatch at w-a-1 (row 0)\n";
  // Once the last full read is older than --full-every, the chain is read in full again.
  RunResult due = Verify(log, {"--state", path, "--incremental", "--full-every", "1us"});
  EXPECT_EQ(due.status, 1);
  // Only the prefix is checked here. The exact text must match the plain full run below.
  EXPECT_TRUE(due.err.starts_with(caught)) << due.err;
  RunResult full = Verify(log, {"--state", path});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, due.err);
}

TEST(IncrementalRunTest, NewChainsOldFullReadsAndOldStateFilesAreReadInFull) {
  Log log;
  const std::string path = testing_support::TempDir() + "/state.json";
  ASSERT_EQ(Verify(log, {"--state", path}).status, 0);
  // A chain new since the state was written.
  testing_support::ChainWriter w_c(std::string(growing_log::kMaster), "w-c",
                                   growing_log::kStart + 3 * growing_log::kHour);
  w_c.Current("w-c-1");
  testing_support::InsertRows(log.url, "public", w_c.rows());
  // A chain last read in full eight days ago, and one six days ago (within the default week).
  EditEntry(path, "w-a", [](state::Entry& e) { e.FullReadAt = DaysAgo(8); });
  EditEntry(path, "w-b", [](state::Entry& e) { e.FullReadAt = DaysAgo(6); });
  const std::string six_days_ago = Read(path).Find("live", audit::Chain{1, "w-b"})->FullReadAt;

  RunResult r = Verify(log, {"--state", path, "--incremental", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.out;
  testing_support::ExpectValidReport(r.out);
  // Drops the final character, the newline after the report, before parsing.
  auto doc = base::json::Parse(r.out.substr(0, r.out.size() - 1));
  ASSERT_TRUE(doc);
  std::map<std::string, std::string> read;
  for (const auto& c : doc->Find("database")->Find("state")->Find("chains")->elements()) {
    read[c.Find("chain")->text()] = c.Find("read")->text();
  }
  EXPECT_EQ(read, (std::map<std::string, std::string>{{"pre-tenancy epoch", "continued"},
                                                      {"workspace w-a", "full"},
                                                      {"workspace w-b", "continued"},
                                                      {"workspace w-c", "full"}}));
  const base::json::Value* inc = doc->Find("database")->Find("incremental");
  ASSERT_NE(inc, nullptr);
  EXPECT_EQ(inc->Find("continued_chains")->text(), "2");
  // The rows read in full are w-a's 3 and w-c's 1, which makes 4.
  EXPECT_EQ(inc->Find("full_rows")->text(), "4");
  // w-a's eight-day-old time is replaced by this run's full read, which leaves w-b's six-day-old
  // time as the oldest.
  EXPECT_EQ(inc->Find("oldest_full_read")->text(), six_days_ago);

  // A state file of the first format: every chain read in full once, then continued.
  state::Document now = Read(path);
  // Rebuilds each entry with only the first format's fields and no full-read time. Because of
  // that, every chain is read in full once.
  std::string v1 = "{\"chains\":[";
  for (size_t i = 0; i < now.Chains.size(); i++) {
    const state::Entry& e = now.Chains[i];
    v1 += fmt::format(R"({}{{"epoch":{},"last_hash":"{}","last_id":"{}","plane":"{}","rows":{},)"
                      R"("verified_at":"{}","workspace":"{}"}})",
                      i == 0 ? "" : ",", e.Chain.Epoch, e.LastHash, e.LastID, e.Plane, e.Rows,
                      e.VerifiedAt, e.Chain.Workspace);
  }
  v1 += R"(],"format_version":1,"verifier":"audit-verify 0.3.1","written_at":"t"})";
  Write(path, v1);
  // The upgrade run reads all four chains in full and rewrites the file in format 2, after which
  // the next run continues all four.
  RunResult upgraded = Verify(log, {"--state", path, "--incremental"});
  ASSERT_EQ(upgraded.status, 0) << upgraded.err;
  EXPECT_NE(upgraded.out.find("0 continued from their trusted heads, 4 read in full"),
            std::string::npos)
      << upgraded.out;
  EXPECT_NE(Slurp(path).find("\"format_version\":2"), std::string::npos);
  RunResult next = Verify(log, {"--state", path, "--incremental"});
  EXPECT_NE(next.out.find("4 continued from their trusted heads, 0 read in full"),
            std::string::npos)
      << next.out;
}

TEST(IncrementalRunTest, WithoutTheIndexOneNoticeSaysEachChainIsSortedWhole) {
  Log log;
  const std::string path = testing_support::TempDir() + "/state.json";
  ASSERT_EQ(Verify(log, {"--state", path}).status, 0);
  RunResult indexed = Verify(log, {"--state", path, "--incremental"});
  EXPECT_EQ(indexed.status, 0);
  EXPECT_EQ(indexed.err, "");
  // Without the chain index, incremental runs still work but sort each chain on the server.
  log.SQL("DROP INDEX action_logs_chain_idx");
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{}, std::vector<std::string>{"--jobs", "3"}}) {
    std::vector<std::string> args{"--state", path, "--incremental"};
    args.insert(args.end(), more.begin(), more.end());
    RunResult bare = Verify(log, args);
    EXPECT_EQ(bare.status, 0);
    // Standard output stays the same as with the index. Only the single notice on standard error
    // differs, even with three jobs.
    EXPECT_EQ(bare.out, indexed.out);
    EXPECT_EQ(bare.err,
              "audit-verify: action_logs has no index on (epoch, workspace_id, created_at, id): "
              "each chain taken up at its trusted head is sorted whole on the server; create "
              "that index (see the README) to read only the rows after the heads\n");
  }
}

}  // namespace
}  // namespace av
