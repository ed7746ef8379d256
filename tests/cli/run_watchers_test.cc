// The database road's own watchers of a run: the progress line's text and the per-chain
// counts of the JSON report.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audit/verifier.h"
#include "base/json_value.h"
#include "cli/chain_counts.h"
#include "cli/database_progress.h"

namespace cli {
namespace {

// Shows `rows` verified rows of `chain` to `w` and ends the chain.
void Walk(audit::RunWatcher& w, const audit::Chain& chain, int64_t rows) {
  audit::ChainWatcher* cw = w.Watch(chain);
  ASSERT_NE(cw, nullptr);
  audit::row r;
  for (int64_t i = 0; i < rows; i++) ASSERT_TRUE(cw->Verified(r, i));
  audit::Report report;
  report.TotalRows = rows;
  ASSERT_TRUE(cw->Ended(report));
}

TEST(DatabaseProgressText, CountsTotalsAndTimeLeft) {
  std::ostringstream out;
  ProgressLine line(out, true);
  DatabaseProgress progress(line, 0, 1000);
  EXPECT_TRUE(progress.String().starts_with("0 of ? chains done, 0 rows verified, 0 rows/s, 0:0"))
      << progress.String();
  EXPECT_TRUE(progress.String().ends_with(" elapsed, time left unknown")) << progress.String();
  Walk(progress, audit::PreTenancy, 130);
  const std::vector<std::string> workspaces = {"w-a", "w-b", "w-c"};
  ASSERT_TRUE(progress.Listed(workspaces));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string text = progress.String();
  EXPECT_TRUE(text.starts_with("1 of 4 chains done, 130 rows verified, ")) << text;
  EXPECT_NE(text.find(" elapsed, about "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" left")) << text;
  // The line was drawn on the stream, and only as a rewritten line.
  EXPECT_TRUE(out.str().starts_with("\r0 of ? chains done")) << out.str();
  EXPECT_EQ(out.str().find('\n'), std::string::npos);

  // More rows than the planner guessed: no estimate rather than a wrong one.
  Walk(progress, audit::Chain{1, "w-a"}, 1000);
  EXPECT_TRUE(progress.String().starts_with("2 of 4 chains done, 1130 rows verified, "));
  EXPECT_TRUE(progress.String().ends_with(" elapsed, time left unknown")) << progress.String();
}

TEST(DatabaseProgressText, CountsFromSeveralWalksAtOnce) {
  std::ostringstream out;
  ProgressLine line(out, false);
  DatabaseProgress progress(line, 8, 0);
  std::vector<std::thread> walks;
  for (int i = 0; i < 8; i++) {
    // fmt::format rather than "w" + std::to_string(i): GCC 12 at -O3 reports a false overlap
    // (-Wrestrict) for that operator+.
    walks.emplace_back([&, i] { Walk(progress, audit::Chain{1, fmt::format("w{}", i)}, 1001); });
  }
  for (auto& t : walks) t.join();
  EXPECT_TRUE(progress.String().starts_with("8 of 8 chains done, 8008 rows verified, "))
      << progress.String();
  EXPECT_EQ(out.str(), "") << "a disabled line draws nothing";
}

// The chains in listing order whichever walk ended first; a walk that did not end verified
// is not listed.
TEST(ChainCountsTest, ListingOrderAndOnlyVerifiedChains) {
  ChainCounts counts;
  // Listed in the database's order, which need not be byte order.
  const std::vector<std::string> workspaces = {"w-b", "W-a", "w-c"};
  ASSERT_TRUE(counts.Listed(workspaces));
  Walk(counts, audit::Chain{1, "w-c"}, 3);
  Walk(counts, audit::Chain{1, "W-a"}, 2);
  counts.Watch(audit::Chain{1, "w-b"});  // its walk failed: never ended
  Walk(counts, audit::PreTenancy, 5);
  std::string json;
  base::json::AppendJson(json, counts.Json());
  EXPECT_EQ(json,
            R"([{"chain":"pre-tenancy epoch","rows":5},{"chain":"workspace W-a","rows":2},)"
            R"({"chain":"workspace w-c","rows":3}])");
}

}  // namespace
}  // namespace cli
