// An action_logs partitioned by time gives the answers of the plain table, on every road.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/audit_seed.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::Fault;
using testing_support::LogLayout;
using testing_support::RunResult;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";

// Rows 15 days apart: the pre-tenancy chain runs from March to June 2025, so its rows lie in
// three monthly partitions and the default one, and the workspace chains cross from March
// into April.
constexpr int64_t kStep = 15 * 86400LL * 1000000;

// A database holding the standard log with `fault`, its rows spread over months, in an
// action_logs laid out as `layout`, and a short spread chain in the sandbox plane.
std::string Seeded(Fault fault, LogLayout layout) {
  std::string url = testing_support::CreateDatabase("e2e_part");
  testing_support::CreateAuditTables(url, layout);
  testing_support::InsertRows(url, "public", testing_support::StandardLog(kMaster, fault, kStep));
  testing_support::ChainWriter sandbox(std::string(kMaster), "", int64_t{1740787200} * 1000000,
                                       kStep);
  for (const char* id : {"SB1", "SB2", "SB3", "SB4"}) sandbox.Current(id);
  testing_support::InsertRows(url, "sandbox", sandbox.rows());
  return url;
}

// What a run printed and how it ended, for comparing two runs in one assertion. Times are
// written "T": an incremental run names when its chains were last read in full.
std::string Shown(const RunResult& r) {
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  return std::regex_replace(
      "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "stderr:\n" + r.err, kTime,
      "T");
}

TEST(PartitionedLogTest, EveryRoadAnswersAsOnThePlainTable) {
  // Each road; "STATE" stands for a state file of the run's own, read and written twice so
  // that the second run checks the heads the first one recorded.
  const std::vector<std::vector<std::string>> roads = {
      {},
      {"--jobs", "3"},
      {"--snapshot"},
      {"--jobs", "2", "--snapshot"},
      {"--state", "STATE"},
      {"--state", "STATE", "--jobs", "3"},
      {"--state", "STATE", "--incremental"},
      {"--state", "STATE", "--incremental", "--jobs", "3"},
      {"--workspace", "w-a"},
      {"--workspace", "w-b", "--explain"},
      {"--epoch", "pre-tenancy"},
      {"--mode", "sandbox"},
  };
  for (const std::string& name : testing_support::FaultNames()) {
    SCOPED_TRACE(name);
    const Fault fault = *testing_support::ParseFault(name);
    const std::string plain = Seeded(fault, LogLayout::kPlain);
    const std::string parted = Seeded(fault, LogLayout::kPartitioned);
    // The rows did spread: each table holds some in a monthly partition and some in the
    // default one.
    EXPECT_EQ(
        testing_support::QueryText(parted,
                                   "SELECT (count(DISTINCT tableoid) > 2 AND "
                                   "bool_or(tableoid = 'action_logs_default'::regclass))::text "
                                   "FROM action_logs"),
        "true");
    for (std::vector<std::string> args : roads) {
      const std::string plain_state = testing_support::TempDir() + "/state.json";
      const std::string parted_state = testing_support::TempDir() + "/state.json";
      for (int run = 0; run < 2; run++) {
        std::vector<std::string> plain_args = args, parted_args = args;
        bool stateful = false;
        for (size_t i = 0; i < args.size(); i++) {
          if (args[i] != "STATE") continue;
          plain_args[i] = plain_state;
          parted_args[i] = parted_state;
          stateful = true;
        }
        if (run == 1 && !stateful) continue;
        const RunResult want = testing_support::RunVerifier(plain, kMaster, plain_args);
        const RunResult got = testing_support::RunVerifier(parted, kMaster, parted_args);
        // The sequential run's verdict is the fault's, so that equal output means equal
        // answers, not two runs that failed alike before reading anything.
        if (args.empty()) {
          EXPECT_EQ(want.status, fault == Fault::kNone            ? 0
                                 : fault == Fault::kNullWorkspace ? 2
                                                                  : 1)
              << want.err;
        }
        EXPECT_EQ(Shown(got), Shown(want)) << testing::PrintToString(args) << " run " << run;
      }
    }
  }
}

}  // namespace
}  // namespace av
