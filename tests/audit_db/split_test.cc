#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "audit/verifier.h"
#include "audit_db/snapshot_run.h"
#include "audit_db/split.h"
#include "audit_db/verify.h"
#include "pgdb/pool.h"
#include "support/audit_seed.h"
#include "support/outcome_text.h"
#include "support/pg.h"

namespace av::audit_db {
namespace {

using testing_support::DescribeOutcome;
using testing_support::Fault;
using testing_support::SeedRow;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";

audit::Time At(int64_t micros) { return audit::Time(std::chrono::microseconds(micros)); }

// Cuts each workspace chain at the places given for it.
class FixedSplitter : public Splitter {
 public:
  explicit FixedSplitter(std::map<std::string, std::vector<Bound>> cuts) : cuts_(std::move(cuts)) {}

  base::Result<std::vector<std::vector<Bound>>> Cuts(const pgdb::Context&, pgdb::Tx&,
                                                     std::span<const audit::Chain> chains,
                                                     int) override {
    std::vector<std::vector<Bound>> out;
    for (const audit::Chain& c : chains) {
      auto it = cuts_.find(c.Workspace);
      out.push_back(c.Epoch == 1 && it != cuts_.end() ? it->second : std::vector<Bound>{});
    }
    return out;
  }

 private:
  std::map<std::string, std::vector<Bound>> cuts_;
};

// A fresh database holding `rows` in an action_logs laid out as `layout`, and a pool open on it.
std::unique_ptr<pgdb::Pool> Seeded(
    const std::vector<SeedRow>& rows, std::string* url_out = nullptr,
    testing_support::LogLayout layout = testing_support::LogLayout::kPlain) {
  std::string url = testing_support::CreateDatabase("split");
  testing_support::CreateAuditTables(url, layout);
  testing_support::InsertRows(url, "public", rows);
  if (url_out != nullptr) *url_out = url;
  auto pool = pgdb::Open(pgdb::Context::Background(), {.URL = url, .MaxConns = 4});
  EXPECT_TRUE(pool.has_value()) << pool.error().text();
  return pool ? std::move(*pool) : nullptr;
}

// The rows of workspace `ws` in `log`, in chain order.
std::vector<const SeedRow*> ChainOf(const std::vector<SeedRow>& log, const std::string& ws) {
  std::vector<const SeedRow*> rows;
  for (const SeedRow& s : log) {
    if (s.epoch == 1 && s.workspace == ws) rows.push_back(&s);
  }
  std::sort(rows.begin(), rows.end(), [](const SeedRow* a, const SeedRow* b) {
    return std::tie(a->created_micros, a->id) < std::tie(b->created_micros, b->id);
  });
  return rows;
}

// The place of the row at `position` of `rows`; past the last row, a place after it.
Bound PlaceOf(const std::vector<const SeedRow*>& rows, size_t position) {
  if (position < rows.size()) return {At(rows[position]->created_micros), rows[position]->id};
  return {At(rows.back()->created_micros + 1), rows.back()->id};
}

class SplitLayoutTest : public testing::TestWithParam<testing_support::LogLayout> {};

INSTANTIATE_TEST_SUITE_P(Layouts, SplitLayoutTest,
                         testing::Values(testing_support::LogLayout::kPlain,
                                         testing_support::LogLayout::kPartitioned));

TEST_P(SplitLayoutTest, ChainsReadInPartsAnswerAsTheSequentialRun) {
  // Every fault that lies in a workspace chain, with the chain cut at, just before and just
  // after the faulty row (and with empty parts at either end): the run's outcome, to its
  // index, counts and explanation, is the sequential run's, on a plain and on a partitioned
  // table.
  testing_support::SeedSigner signer(kMaster);
  const std::vector<std::vector<size_t>> cut_sets = {{1}, {2}, {3}, {1, 2}, {0, 3}, {1, 2, 3}};
  int compared = 0;
  for (Fault fault :
       {Fault::kNone, Fault::kChangedMetadata, Fault::kSwappedHashes, Fault::kUnknownKeyVersion,
        Fault::kCanonVersion3, Fault::kLegacyInWorkspace, Fault::kForeignRow}) {
    const std::vector<SeedRow> log = testing_support::StandardLog(kMaster, fault);
    auto pool = Seeded(log, nullptr, GetParam());
    ASSERT_NE(pool, nullptr);
    const audit::Outcome sequential =
        Verify(pgdb::Context::Background(), *pool, signer, pgdb::ModeLive);
    for (const auto& positions : cut_sets) {
      std::map<std::string, std::vector<Bound>> cuts;
      for (const std::string ws : {"w-a", "w-b", "w-c"}) {
        const auto rows = ChainOf(log, ws);
        for (size_t p : positions) cuts[ws].push_back(PlaceOf(rows, p));
      }
      FixedSplitter splitter(cuts);
      for (int jobs : {2, 3}) {
        const audit::Outcome split =
            VerifySnapshot(pgdb::Context::Background(), *pool, signer, pgdb::ModeLive,
                           {.jobs = jobs, .splitter = &splitter});
        EXPECT_EQ(DescribeOutcome(split), DescribeOutcome(sequential)) << fmt::format(
            "fault {} cuts {} jobs {}", static_cast<int>(fault), fmt::join(positions, ","), jobs);
        compared++;
      }
    }
  }
  EXPECT_EQ(compared, 7 * 6 * 2);
}

// Counts the rows of split walks that were verified without being shown.
class CountingWatcher : public audit::RunWatcher, public audit::ChainWatcher {
 public:
  audit::ChainWatcher* Watch(const audit::Chain&) override { return this; }
  base::Status Listed(std::span<const std::string>) override { return base::Ok(); }
  base::Status Verified(const audit::Row&, int64_t) override { return base::Ok(); }
  base::Status Ended(const audit::Report&) override { return base::Ok(); }
  void Counted(int64_t rows) override { counted += rows; }

  std::atomic<int64_t> counted = 0;
};

// One workspace chain "w-big" of `n` rows (ids "big-<i>"), written straight into a database.
std::unique_ptr<pgdb::Pool> BigChain(int n, std::vector<Bound>& places, std::string& url) {
  url = testing_support::CreateDatabase("split_big");
  testing_support::CreateAuditTables(url);
  testing_support::ChainWriter writer(std::string(kMaster), "w-big", int64_t{1741910400} * 1000000);
  testing_support::CopyRows(url, "public", [&](const auto& sink) {
    writer.StreamTo([&](const SeedRow& r) {
      places.push_back({At(r.created_micros), r.id});
      sink(r);
    });
    for (int i = 0; i < n; i++) writer.Current(fmt::format("big-{:06d}", i));
  });
  testing_support::ExecSQL(url, "ANALYZE action_logs");
  auto pool = pgdb::Open(pgdb::Context::Background(), {.URL = url, .MaxConns = 2});
  EXPECT_TRUE(pool.has_value()) << pool.error().text();
  return pool ? std::move(*pool) : nullptr;
}

TEST(SplitRunTest, PartsAfterACertainFailureAreAbandoned) {
  std::vector<Bound> places;
  std::string url;
  auto pool = BigChain(40000, places, url);
  ASSERT_NE(pool, nullptr);
  testing_support::ExecSQL(url, "UPDATE action_logs SET actor = 'user:8' WHERE id = 'big-000001'");
  testing_support::SeedSigner signer(kMaster);
  FixedSplitter splitter({{"w-big", {places[20000]}}});
  CountingWatcher watcher;
  const audit::Outcome o =
      VerifySnapshot(pgdb::Context::Background(), *pool, signer, pgdb::ModeLive,
                     {.jobs = 2, .watcher = &watcher, .splitter = &splitter});
  ASSERT_FALSE(o.status.has_value());
  EXPECT_EQ(o.status.error().text(), "audit: workspace w-big: hash mismatch at big-000001 (row 1)");
  // The second part, 20000 rows, is cancelled or never started once the first part failed.
  EXPECT_LT(watcher.counted.load(), 20000);
}

TEST(SplitRunTest, TheSampleCutsOnlyALargeChain) {
  std::vector<Bound> places;
  std::string url;
  auto pool = BigChain(60000, places, url);
  ASSERT_NE(pool, nullptr);
  testing_support::ExecSQL(
      url,
      "INSERT INTO action_logs (id, entity_type, entity_id, action, actor, before_state, "
      "after_state, metadata, result, error_msg, prev_hash, hash, key_version, "
      "canon_version, created_at, workspace_id, epoch) SELECT 'small-' || id, entity_type, "
      "entity_id, action, actor, before_state, after_state, metadata, result, error_msg, "
      "prev_hash, hash, key_version, canon_version, created_at, 'w-small', epoch "
      "FROM action_logs LIMIT 100");
  testing_support::ExecSQL(url, "ANALYZE action_logs");
  auto tx = pool->Begin(pgdb::Context::Background());
  ASSERT_TRUE(tx.has_value());
  SampleSplitter splitter;
  const std::vector<audit::Chain> chains{audit::PreTenancy, {1, "w-big"}, {1, "w-small"}};
  auto cuts = splitter.Cuts(pgdb::Context::Background(), **tx, chains, 2);
  ASSERT_TRUE(cuts.has_value()) << cuts.error().text();
  ASSERT_EQ(cuts->size(), 3u);
  EXPECT_TRUE((*cuts)[0].empty());
  ASSERT_EQ((*cuts)[1].size(), 1u);
  EXPECT_TRUE((*cuts)[2].empty());
  // The cut lies well inside the chain.
  const Bound& cut = (*cuts)[1][0];
  EXPECT_GT(cut, places[10000]);
  EXPECT_LT(cut, places[50000]);
  // With one job, nothing is cut.
  auto one = splitter.Cuts(pgdb::Context::Background(), **tx, chains, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE((*one)[1].empty());
  (void)(*tx)->Rollback(pgdb::Context::Background());
}

TEST(SplitRunTest, AChainWithAnUnplacedRowIsReadWhole) {
  // A row whose created_at is NULL sorts last in the chain but lies between no bounds: split,
  // it would be read by no part. The chain is read whole, and fails as the sequential run does.
  const std::vector<SeedRow> log = testing_support::StandardLog(kMaster);
  std::string url;
  auto pool = Seeded(log, &url);
  ASSERT_NE(pool, nullptr);
  testing_support::ExecSQL(url, "ALTER TABLE action_logs ALTER COLUMN created_at DROP NOT NULL");
  testing_support::ExecSQL(url, "UPDATE action_logs SET created_at = NULL WHERE id = 'w-a-3'");
  testing_support::SeedSigner signer(kMaster);
  const auto rows = ChainOf(log, "w-a");
  FixedSplitter splitter({{"w-a", {PlaceOf(rows, 1)}}});
  const audit::Outcome sequential =
      Verify(pgdb::Context::Background(), *pool, signer, pgdb::ModeLive);
  ASSERT_FALSE(sequential.status.has_value());
  const audit::Outcome split = VerifySnapshot(pgdb::Context::Background(), *pool, signer,
                                              pgdb::ModeLive, {.jobs = 2, .splitter = &splitter});
  EXPECT_EQ(DescribeOutcome(split), DescribeOutcome(sequential));
}

}  // namespace
}  // namespace av::audit_db
