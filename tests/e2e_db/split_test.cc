// Runs that read one large chain on several workers, against the recorded state, answer as
// the runs on one connection, byte for byte.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "growing_log.h"
#include "support/audit_seed.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
namespace {

using growing_log::kMaster;
using growing_log::Verify;
using testing_support::ChainWriter;
using testing_support::RunResult;
using testing_support::SeedRow;

// A log of one large workspace chain "w-big" and a small one, written as the test goes on.
struct BigLog {
  std::string url = testing_support::CreateDatabase("e2e_split");
  ChainWriter big{std::string(kMaster), "w-big", growing_log::kStart};
  ChainWriter small{std::string(kMaster), "w-small", growing_log::kStart + 1};
  int written = 0;

  explicit BigLog(int rows) {
    testing_support::CreateAuditTables(url);
    Grow(rows);
    testing_support::InsertRows(url, "public", {small.Current("s-1"), small.Current("s-2")});
    testing_support::ExecSQL(url, "ANALYZE action_logs");
  }

  // Appends `rows` rows to the large chain.
  void Grow(int rows) {
    testing_support::CopyRows(url, "public", [&](const auto& sink) {
      big.StreamTo([&](const SeedRow& r) { sink(r); });
      for (int i = 0; i < rows; i++) big.Current(fmt::format("big-{:06d}", written++));
    });
  }
};

// The verifier's run on `jobs` workers with `args`, a fresh copy of the state file `state`
// given to it.
RunResult RunWithState(const BigLog& log, const std::string& state, int jobs,
                       std::vector<std::string> args = {}) {
  const std::string copy = state + fmt::format(".{}", jobs);
  std::filesystem::copy_file(state, copy, std::filesystem::copy_options::overwrite_existing);
  args.insert(args.end(), {"--state", copy, "--jobs", std::to_string(jobs)});
  return Verify(log.url, args);
}

TEST(SplitRunE2ETest, SplitRunsAgainstTheRecordedStateAnswerAsOneWorker) {
  BigLog log(60000);
  const std::string state = testing_support::TempDir() + "/state.json";
  RunResult first = Verify(log.url, {"--state", state, "--jobs", "2"});
  ASSERT_EQ(first.status, 0) << first.err;
  log.Grow(5000);
  testing_support::ExecSQL(log.url, "ANALYZE action_logs");

  struct Case {
    std::string name;
    std::string sql;  // the change made before the runs, none when empty
    int status;
  } cases[] = {
      {"grown", "", 0},
      {"a row before the recorded head changed",
       "UPDATE action_logs SET actor = 'user:8' WHERE id = 'big-030000'", 1},
      {"the recorded head and what followed it removed",
       "DELETE FROM action_logs WHERE id >= 'big-059000' AND workspace_id = 'w-big'", 1},
  };
  for (const Case& c : cases) {
    if (!c.sql.empty()) testing_support::ExecSQL(log.url, c.sql);
    RunResult one = RunWithState(log, state, 1, {"--explain"});
    RunResult two = RunWithState(log, state, 2, {"--explain"});
    EXPECT_EQ(one.status, c.status) << c.name << ": " << one.out << one.err;
    EXPECT_EQ(two.status, one.status) << c.name;
    EXPECT_EQ(two.out, one.out) << c.name;
    EXPECT_EQ(two.err, one.err) << c.name;
    RunResult alone = Verify(log.url, {"--workspace", "w-big", "--jobs", "2"});
    RunResult alone_one = Verify(log.url, {"--workspace", "w-big"});
    EXPECT_EQ(alone.status, alone_one.status) << c.name;
    EXPECT_EQ(alone.out + alone.err, alone_one.out + alone_one.err) << c.name;
  }
}

}  // namespace
}  // namespace av
