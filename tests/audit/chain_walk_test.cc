#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "audit/verifier.h"
#include "support/audit_seed.h"

namespace audit {
namespace {

using testing_support::Fault;
using testing_support::SeedRow;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";

// The rows of each chain of `log` in written order (created_at, then id), chains in
// verification order: pre-tenancy first, then workspaces by id. The rows view `log`.
std::vector<std::pair<Chain, std::vector<row>>> Chains(const std::vector<SeedRow>& log) {
  std::map<std::tuple<int64_t, std::string>, std::vector<const SeedRow*>> by_chain;
  for (const SeedRow& s : log) by_chain[{s.epoch, s.workspace.value_or("")}].push_back(&s);
  by_chain.try_emplace({0, ""});
  std::vector<std::pair<Chain, std::vector<row>>> out;
  for (auto& [key, rows] : by_chain) {
    // Ties keep the log's order: the rows point into one vector (std::sort rather than
    // std::stable_sort, whose buffer call libstdc++ 12 marks deprecated in C++23).
    std::sort(rows.begin(), rows.end(), [](const SeedRow* a, const SeedRow* b) {
      return std::tie(a->created_micros, a->id, a) < std::tie(b->created_micros, b->id, b);
    });
    std::vector<row> chain_rows;
    for (const SeedRow* s : rows) chain_rows.push_back(testing_support::AsRow(*s));
    out.emplace_back(Chain{std::get<0>(key), std::get<1>(key)}, std::move(chain_rows));
  }
  return out;
}

Outcome Walk(const Signer& signer, const Chain& chain, const std::vector<row>& rows) {
  ChainWalk walk(signer, chain);
  for (const row& r : rows) {
    if (auto st = walk.Step(r); !st) return {walk.report(), st};
  }
  return {walk.report(), walk.End()};
}

std::string Text(const Outcome& o) { return o.status ? o.report.String() : o.status.error().text(); }

TEST(ChainWalkTest, RowsFedWithoutADatabaseVerify) {
  testing_support::SeedSigner signer(kMaster);
  Report total;
  const std::vector<SeedRow> log = testing_support::StandardLog(kMaster);  // the rows view it
  for (const auto& [chain, rows] : Chains(log)) {
    Outcome o = Walk(signer, chain, rows);
    ASSERT_TRUE(o.status.has_value()) << chain.String() << ": " << o.status.error().text();
    if (chain.Epoch == 0) {
      total = o.report;
    } else {
      addChain(total, o.report);
    }
  }
  EXPECT_EQ(total.TotalRows, 17);
  EXPECT_EQ(total.String(),
            "4 chain(s); 3 legacy rows attested by checkpoint C1 (2025-03-14); 14 rows "
            "individually verified; pre-tenancy epoch sealed by S1; chain ok");
}

TEST(ChainWalkTest, WalksOnSeveralThreadsAtOnceEqualSequentialWalks) {
  // Each chain walked on a thread of its own, many times over, while the others run; every
  // outcome must equal that chain's walk on one thread.
  testing_support::SeedSigner signer(kMaster);
  for (Fault fault : {Fault::kNone, Fault::kChangedMetadata, Fault::kCheckpointUpperDigest}) {
    const std::vector<SeedRow> log = testing_support::StandardLog(kMaster, fault);
    auto chains = Chains(log);
    std::vector<std::string> want;
    for (const auto& [chain, rows] : chains) want.push_back(Text(Walk(signer, chain, rows)));
    auto failed = std::count_if(want.begin(), want.end(),
                                [](const std::string& t) { return t.starts_with("audit: "); });
    EXPECT_EQ(failed, fault == Fault::kNone ? 0 : 1);
    std::vector<std::vector<std::string>> got(chains.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < chains.size(); i++) {
      threads.emplace_back([&, i] {
        for (int n = 0; n < 50; n++) {
          got[i].push_back(Text(Walk(signer, chains[i].first, chains[i].second)));
        }
      });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < chains.size(); i++) {
      for (const std::string& text : got[i]) EXPECT_EQ(text, want[i]);
    }
  }
}

}  // namespace
}  // namespace audit
