// The trusted state of the database run, against the real server: each run must find every
// recorded chain grown or unchanged, and the file moves only after a run that verified
// everything.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e_db/growing_log.h"
#include "state/document.h"
#include "support/audit_seed.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
namespace {

using growing_log::ChainWriter;
using growing_log::kHour;
using growing_log::kMaster;
using growing_log::kStart;
using growing_log::Log;
using growing_log::Read;
using growing_log::RunResult;
using growing_log::Slurp;
using growing_log::Verify;

// Each entry as "plane chain rows last_id", in file order.
std::vector<std::string> Heads(const state::Document& doc) {
  // For example, a workspace entry formats as "live workspace w-a 3 w-a-3": plane, chain, row
  // count, last row id.
  std::vector<std::string> heads;
  for (const auto& e : doc.Chains) {
    heads.push_back(fmt::format("{} {} {} {}", e.Plane, e.Chain.String(), e.Rows, e.LastID));
  }
  return heads;
}

TEST(StateRunTest, TheFirstRunWritesTheStateAndLaterRunsAdvanceIt) {
  Log log;
  // The state sits in a subdirectory that is created first, because a missing directory stops the
  // run with status 2 (see the last test below).
  const std::string path = testing_support::TempDir() + "/trusted/state.json";
  std::filesystem::create_directory(std::filesystem::path(path).parent_path());

  // A run without --state gives the report line that the run with a state must repeat.
  RunResult plain = Verify(log, {});
  RunResult first = Verify(log, {"--state", path});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, plain.out) << "the report line is the same with a state";
  EXPECT_EQ(first.err, "");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  state::Document doc = Read(path);
  EXPECT_EQ(Heads(doc),
            (std::vector<std::string>{"live pre-tenancy epoch 3 S1", "live workspace w-a 3 w-a-3",
                                      "live workspace w-b 2 w-b-2"}));
  // Index 1 is w-a by the order just asserted; the recorded hash must be the one the writer
  // computed for the newest row.
  EXPECT_EQ(doc.Chains[1].LastHash, log.ws.at("w-a").last_hash());
  EXPECT_EQ(doc.Verifier, "audit-verify 0.3.2");

  // Rows appended: the run holds, and the state moves to the new heads.
  log.Grow({"w-a", "w-b"});
  RunResult second = Verify(log, {"--state", path});
  ASSERT_EQ(second.status, 0) << second.err;
  state::Document grown = Read(path);
  EXPECT_EQ(Heads(grown),
            (std::vector<std::string>{"live pre-tenancy epoch 3 S1", "live workspace w-a 4 w-a-4",
                                      "live workspace w-b 3 w-b-3"}));
  EXPECT_EQ(grown.Chains[1].LastHash, log.ws.at("w-a").last_hash());

  // One workspace: only its entry moves; the sandbox plane gets entries of its own.
  log.Grow({"w-a", "w-b"});
  // w-a grew again too, to 5 rows, but its entry stays at 4 w-a-4 because only w-b is in scope.
  ASSERT_EQ(Verify(log, {"--state", path, "--workspace", "w-b"}).status, 0);
  state::Document one = Read(path);
  EXPECT_EQ(Heads(one),
            (std::vector<std::string>{"live pre-tenancy epoch 3 S1", "live workspace w-a 4 w-a-4",
                                      "live workspace w-b 4 w-b-4"}));
  // VerifiedAt moves only for the entry the run covered: index 2, w-b.
  EXPECT_EQ(one.Chains[0].VerifiedAt, grown.Chains[0].VerifiedAt);
  EXPECT_EQ(one.Chains[1].VerifiedAt, grown.Chains[1].VerifiedAt);
  EXPECT_NE(one.Chains[2].VerifiedAt, grown.Chains[2].VerifiedAt);

  // The sandbox entry has 0 rows and an empty last id, which leaves the trailing space in its
  // formatted head.
  ASSERT_EQ(Verify(log, {"--state", path, "--mode", "sandbox"}).status, 0);
  EXPECT_EQ(Heads(Read(path)), (std::vector<std::string>{
                                   "live pre-tenancy epoch 3 S1", "live workspace w-a 4 w-a-4",
                                   "live workspace w-b 4 w-b-4", "sandbox pre-tenancy epoch 0 "}));
}

TEST(StateRunTest, CutOrRewrittenChainsFailAndLeaveTheFileAsItWas) {
  struct Case {
    std::string name;
    std::function<void(Log&)> damage;
    std::vector<std::string> args;
    std::string entry;  // the chain whose recorded time the message gives
    std::string error;  // "T" stands for that time
  } cases[] = {
      {"newest row of a workspace deleted",
       [](Log& l) { l.SQL("DELETE FROM action_logs WHERE id = 'w-a-3'"); },
       {},
       "w-a",
       "VERIFY FAIL: workspace w-a: chain is shorter than at the last verification (T): 3 rows "
       "then, 2 now\n"},
      {"every row of a workspace deleted",
       [](Log& l) { l.SQL("DELETE FROM action_logs WHERE workspace_id = 'w-b'"); },
       {},
       "w-b",
       "VERIFY FAIL: workspace w-b: recorded with 2 rows at the last verification (T), now "
       "missing\n"},
      {"every row of the workspace asked for deleted",
       [](Log& l) { l.SQL("DELETE FROM action_logs WHERE workspace_id = 'w-b'"); },
       {"--workspace", "w-b"},
       "w-b",
       "VERIFY FAIL: workspace w-b: recorded with 2 rows at the last verification (T), now "
       "missing\n"},
      {"the seal cut from the pre-tenancy epoch",
       [](Log& l) { l.SQL("DELETE FROM action_logs WHERE id = 'S1'"); },
       {"--epoch", "pre-tenancy"},
       "",
       "VERIFY FAIL: pre-tenancy epoch: chain is shorter than at the last verification (T): 3 "
       "rows then, 2 now\n"},
      {"newest row rewritten under the key",
       [](Log& l) {
         // The same chain written again with the last row changed: every link and hash is
         // sound, only the recorded head tells.
         ChainWriter again(std::string(kMaster), "w-a", kStart + kHour);
         // Writing the first two rows again brings the writer's chain state to w-a-3, so its hash
         // links to the stored w-a-2.
         again.Current("w-a-1");
         again.Current("w-a-2");
         again.Current("w-a-3", [](testing_support::SeedRow& r) { r.action = "post.delete"; });
         // Only the last row is swapped, so w-a-1 and w-a-2 in the database keep the rows they
         // had.
         l.SQL("DELETE FROM action_logs WHERE id = 'w-a-3'");
         testing_support::InsertRows(l.url, "public", {again.rows().back()});
       },
       {},
       "w-a",
       "VERIFY FAIL: workspace w-a: row w-a-3 at index 2 no longer has the hash recorded at the "
       "last verification (T)\n"},
      {"newest row altered without the key: the chain's own proof speaks first",
       [](Log& l) { l.SQL("UPDATE action_logs SET actor = 'user:8' WHERE id = 'w-a-3'"); },
       {},
       "w-a",
       "VERIFY FAIL: audit: workspace w-a: hash mismatch at w-a-3 (row 2)\n"},
  };
  // Each case starts from a fresh Log, so the damage of one case never adds to the next.
  for (const auto& c : cases) {
    Log log;
    const std::string path = testing_support::TempDir() + "/state.json";
    ASSERT_EQ(Verify(log, {"--state", path}).status, 0) << c.name;
    // The exact bytes are kept to show that the failing run leaves the file as it was.
    const std::string before = Slurp(path);
    const state::Document doc = Read(path);
    // An empty entry means the pre-tenancy epoch, looked up as Chain{0, ""}; a name such as "w-a"
    // is looked up as Chain{1, "w-a"}.
    const state::Entry* recorded = doc.Find("live", audit::Chain{c.entry.empty() ? 0 : 1, c.entry});
    ASSERT_NE(recorded, nullptr) << c.name;
    std::string expected = c.error;
    // Puts the recorded time in place of "(T)"; the last case has no "(T)" and its message is left
    // as written.
    if (size_t t = expected.find("(T)"); t != std::string::npos) {
      expected.replace(t, 3, "(" + recorded->VerifiedAt + ")");
    }

    // The damage comes after the state is recorded, so the run holds the database to heads that
    // were true once.
    c.damage(log);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--state", path});
    RunResult r = Verify(log, args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, expected) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(Slurp(path), before) << c.name << ": a failing run leaves the file as it was";
  }
}

TEST(StateRunTest, RecordedChainsOutOfScopeAreLeftAlone) {
  Log log;
  const std::string path = testing_support::TempDir() + "/state.json";
  ASSERT_EQ(Verify(log, {"--state", path}).status, 0);
  // A copy of w-a's entry taken before the damage, for comparing after each run below.
  const state::Entry w_a = *Read(path).Find("live", audit::Chain{1, "w-a"});
  // w-a is now shorter than recorded; runs that do not cover w-a must neither see this nor change
  // its entry.
  log.SQL("DELETE FROM action_logs WHERE id = 'w-a-3'");

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--workspace", "w-b"}, {"--epoch", "pre-tenancy"}, {"--mode", "sandbox"}}) {
    std::vector<std::string> with_state = args;
    with_state.insert(with_state.end(), {"--state", path});
    RunResult r = Verify(log, with_state);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    const state::Document after = Read(path);
    const state::Entry* kept = after.Find("live", audit::Chain{1, "w-a"});
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Rows, w_a.Rows);
    EXPECT_EQ(kept->VerifiedAt, w_a.VerifiedAt);
  }
  // The entry kept by the scoped runs still holds w-a's old length, so the full run catches the
  // cut.
  EXPECT_EQ(Verify(log, {"--state", path}).status, 1) << "the all-chains run still sees it";
}

TEST(StateRunTest, AnUnusableStateFileStopsTheRunAndStaysAsItWas) {
  Log log;
  const std::string dir = testing_support::TempDir();
  const std::string path = dir + "/state.json";
  ASSERT_EQ(Verify(log, {"--state", path}).status, 0);
  const std::string good = Slurp(path);
  std::string newer = good;
  // The 18 characters are "\"format_version\":2" with no space after the colon, as the verifier
  // writes it.
  newer.replace(newer.find("\"format_version\":2"), 18, "\"format_version\":3");

  struct Case {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2), "state: " + path + ": not JSON: "},
      {"not JSON", "rows=3\n", "state: " + path + ": not JSON: "},
      {"empty", "", "state: " + path + ": not JSON: unexpected end of JSON input\n"},
      {"another format version", newer,
       "state: " + path + ": format version 3, this verifier reads versions 1 and 2\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    RunResult r = Verify(log, {"--state", path});
    // An unusable state file gives status 2, not the status 1 of a verification failure.
    EXPECT_EQ(r.status, 2) << c.name;
    // Only the prefix is compared, because the parser's words after "not JSON: " depend on the
    // text.
    EXPECT_TRUE(r.err.starts_with(c.error)) << c.name << ": " << r.err;
    // The first newline is the last character, so the error is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": one line";
    EXPECT_EQ(r.out, "") << c.name;
    // The file must keep the bad text and not be replaced by a fresh state.
    EXPECT_EQ(Slurp(path), c.text) << c.name;
  }

  // A state that cannot be written is no success either; a missing directory is found
  // before the chains are read.
  std::filesystem::remove(path);
  // No chain check is expected here; the path's directory is checked first and the run ends with
  // status 2.
  RunResult r = Verify(log, {"--state", dir + "/missing/state.json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "state: " + dir + "/missing/state.json: directory " + dir +
                       "/missing does not exist\n");
  EXPECT_EQ(r.out, "");
}

// A state file's text with every time in it replaced by "T", so that two runs that recorded
// the same heads at different moments give the same text.
std::string Timeless(const std::string& text) {
  // Matches the three time members with their string values; $1 keeps the member name, so
  // "verified_at":"…" becomes "verified_at":"T".
  static const std::regex kTime("\"(verified_at|written_at|full_read_at)\":\"[^\"]*\"");
  return std::regex_replace(text, kTime, "\"$1\":\"T\"");
}

// With --jobs or --snapshot the run against a recorded state says and records exactly what
// the sequential run does: the same status and lines, and the same file (times aside).
TEST(StateRunTest, ParallelRunsAnswerAsTheSequentialRun) {
  struct Case {
    std::string name;
    std::string damage;  // SQL run on the database after the state was recorded
    int status;
  } cases[] = {
      {"intact", "", 0},
      {"rows appended", "", 0},  // the recorded state is the first run's of a shorter log
      {"newest row of a workspace deleted", "DELETE FROM action_logs WHERE id = 'w-b-3'", 1},
      {"newest row altered", "UPDATE action_logs SET actor = 'user:8' WHERE id = 'w-c-3'", 1},
      {"newest row's recorded hash differs", "", 1},
      {"a recorded workspace missing", "DELETE FROM action_logs WHERE workspace_id = 'w-a'", 1},
      {"a recorded workspace missing after a broken pre-tenancy chain",
       "DELETE FROM action_logs WHERE workspace_id = 'w-a';"
       "UPDATE action_logs SET actor = 'user:8' WHERE id = 'P3'",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a database of its own, because the damage SQL changes the rows.
    const std::string url = testing_support::CreateDatabase("e2e_state_jobs");
    testing_support::CreateAuditTables(url);
    std::vector<testing_support::SeedRow> rows = testing_support::StandardLog(kMaster);
    std::vector<testing_support::SeedRow> later;
    if (c.name == "rows appended") {
      // w-b's newest row and the whole of w-d come after the recorded state.
      later = {rows.back()};
      rows.pop_back();
      // w-d starts at kStart and is inserted only after the state is recorded, so it is a
      // workspace the file never recorded.
      ChainWriter w_d(std::string(kMaster), "w-d", kStart);
      w_d.Current("w-d-1");
      w_d.Current("w-d-2");
      later.insert(later.end(), w_d.rows().begin(), w_d.rows().end());
    }
    testing_support::InsertRows(url, "public", rows);
    const std::string dir = testing_support::TempDir();
    const std::string recorded = dir + "/recorded.json";

    // The first run, with no file yet, records the same state on every road.
    RunResult first = Verify(url, {"--jobs", "1", "--state", recorded});
    ASSERT_EQ(first.status, 0) << first.err;
    for (const std::vector<std::string>& road :
         {std::vector<std::string>{"--jobs", "4"}, std::vector<std::string>{"--snapshot"}}) {
      // road[0] names the file, "fresh--jobs.json" or "fresh--snapshot.json", so each road writes
      // a file of its own from nothing.
      const std::string fresh = dir + "/fresh" + road[0] + ".json";
      std::vector<std::string> args = road;
      args.insert(args.end(), {"--state", fresh});
      RunResult r = Verify(url, args);
      EXPECT_EQ(r.status, first.status) << road[0];
      EXPECT_EQ(r.out, first.out) << road[0];
      EXPECT_EQ(r.err, first.err) << road[0];
      EXPECT_EQ(Timeless(Slurp(fresh)), Timeless(Slurp(recorded))) << road[0];
    }

    // The damage and the later rows both come after every recording run, so all roads are checked
    // against the same recorded state.
    if (!c.damage.empty()) testing_support::ExecSQL(url, c.damage);
    if (!later.empty()) testing_support::InsertRows(url, "public", later);
    // This text is written fresh before each road, so no road sees a file that an earlier road
    // moved.
    std::string before = Slurp(recorded);
    if (c.name == "newest row's recorded hash differs") {
      // As if w-a's newest row had been rewritten under the key since: the recorded hash is
      // not the one the chain now holds.
      const std::string hash = Read(recorded).Find("live", audit::Chain{1, "w-a"})->LastHash;
      // The first occurrence of w-a's hash is replaced with as many 'e's. Only the file changes;
      // the database still holds the true hash.
      before.replace(before.find(hash), hash.size(), std::string(hash.size(), 'e'));
    }

    std::string want_file;
    RunResult want;
    for (const std::vector<std::string>& road :
         {std::vector<std::string>{"--jobs", "1"}, std::vector<std::string>{"--jobs", "4"},
          std::vector<std::string>{"--jobs=3", "--snapshot"}}) {
      // "--jobs 1" and "--jobs 4" share the path "state--jobs.json". This works because the file
      // is rewritten from `before` and the sequential result is read into want_file before the
      // next road.
      const std::string path = dir + "/state" + road[0] + ".json";
      std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
      std::vector<std::string> args = road;
      args.insert(args.end(), {"--state", path});
      RunResult r = Verify(url, args);
      EXPECT_EQ(r.status, c.status) << road[0] << ": " << r.err;
      // A failing run must leave the file as it was. A passing one may move it, and is then
      // compared with the sequential run's file.
      if (c.status != 0) {
        EXPECT_EQ(Slurp(path), before) << road[0] << ": the file moved";
      }
      // road[1] is "1" only on the sequential road, which comes first, so `want` is set before any
      // other road is compared.
      if (road[1] == "1") {
        want = r;
        want_file = Timeless(Slurp(path));
        continue;
      }
      EXPECT_EQ(r.out, want.out) << road[0];
      EXPECT_EQ(r.err, want.err) << road[0];
      EXPECT_EQ(Timeless(Slurp(path)), want_file) << road[0];
    }
  }
}

TEST(StateRunTest, ARunKilledAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
  Log log;
  const std::string dir = testing_support::TempDir();
  const std::string path = dir + "/state.json";
  ASSERT_EQ(Verify(log, {"--state", path}).status, 0);
  // The log never changes in this test, so the old file and any newly written one must show these
  // same heads.
  const std::vector<std::string> heads = Heads(Read(path));

  // The second run is timed to give the span in which the kills below are spread.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Verify(log, {"--state", path}).status, 0);
  const auto run_micros = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  // A fixed seed gives the same kill moments each time the test runs.
  std::mt19937 random(20261216);
  for (int i = 0; i < 12; i++) {
    testing_support::RunOptions options;
    options.dir = dir;
    options.env = {{"SORRELBAY_DATABASE_URL", log.url},
                   {"SORRELBAY_SECRET_KEY", std::string(kMaster)}};
    // The kill moment is drawn from zero up to the measured run time, so it can fall before,
    // during or after the state write.
    options.kill_after_micros = std::uniform_int_distribution<int64_t>(0, run_micros)(random);
    testing_support::RunProgram({testing_support::BinaryPath(), "--state", path}, options);
    std::string after = Slurp(path);
    // Decoding must succeed whatever the moment of the kill: the file is never left half written.
    auto doc = state::Decode(after);
    ASSERT_TRUE(doc) << "kill after " << options.kill_after_micros << " us: " << after;
    EXPECT_EQ(Heads(*doc), heads);
  }
}

}  // namespace
}  // namespace av
