// The database road's own watchers of a run: the progress line's text and the per-chain
// counts of the JSON report.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audit/verifier.h"
#include "base/json_value.h"
#include "cli/chain_counts.h"
#include "cli/database_progress.h"

namespace av::cli {
namespace {

// Shows `rows` verified rows of `chain` to `w` and ends the chain.
void Walk(audit::RunWatcher& w, const audit::Chain& chain, int64_t rows) {
  audit::ChainWatcher* cw = w.Watch(chain);
  ASSERT_NE(cw, nullptr);
  audit::Row r;
  for (int64_t i = 0; i < rows; i++) ASSERT_TRUE(cw->Verified(r, i));
  audit::Report report;
  report.TotalRows = rows;
  ASSERT_TRUE(cw->Ended(report));
}

TEST(DatabaseProgressText, CountsTotalsAndTimeLeft) {
  // The line's clock is the test's: it moves only when the test moves it.
  ProgressLine::Clock::time_point now{std::chrono::hours(1)};
  std::ostringstream out;
  ProgressLine line(out, true, [&] { return now; });
  DatabaseProgress progress(line, 0, 1000);
  const std::string start =
      "0 of ? chains done, 0 rows verified, 0 rows/s, 0:00 elapsed, time left unknown";
  EXPECT_EQ(progress.String(), start);
  // The first chain draws the line at once; nothing more is drawn while the clock stands.
  Walk(progress, audit::PreTenancy, 130);
  const std::vector<std::string> workspaces = {"w-a", "w-b", "w-c"};
  ASSERT_TRUE(progress.Listed(workspaces));
  EXPECT_EQ(out.str(), "\r" + start + "\x1b[K");

  // Two seconds on: a rate, and the time the 870 rows still estimated take at it.
  now += std::chrono::seconds(2);
  const std::string later =
      "1 of 4 chains done, 130 rows verified, 65 rows/s, 0:02 elapsed, about 0:13 left";
  EXPECT_EQ(progress.String(), later);
  // Under 100 ms after a redraw no row redraws the line; the next chain after them does.
  Walk(progress, audit::Chain{1, "w-a"}, 1000);
  now += std::chrono::milliseconds(99);
  Walk(progress, audit::Chain{1, "w-b"}, 64);
  EXPECT_EQ(out.str(), "\r" + start + "\x1b[K\r" + later + "\x1b[K");
  now += std::chrono::milliseconds(1);
  ASSERT_NE(progress.Watch(audit::Chain{1, "w-c"}), nullptr);
  // More rows than the planner guessed: no estimate rather than a wrong one.
  const std::string past =
      "3 of 4 chains done, 1194 rows verified, 568 rows/s, 0:02 elapsed, time left unknown";
  EXPECT_EQ(progress.String(), past);
  EXPECT_EQ(out.str(), "\r" + start + "\x1b[K\r" + later + "\x1b[K\r" + past + "\x1b[K");
  EXPECT_EQ(out.str().find('\n'), std::string::npos) << "only ever a rewritten line";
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
  base::json::AppendJSON(json, counts.ToJSON());
  EXPECT_EQ(json, R"([{"chain":"pre-tenancy epoch","rows":5},{"chain":"workspace W-a","rows":2},)"
                  R"({"chain":"workspace w-c","rows":3}])");
}

}  // namespace
}  // namespace av::cli
