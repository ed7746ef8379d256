#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "audit/part_walk.h"
#include "audit/verifier.h"
#include "support/audit_seed.h"
#include "support/outcome_text.h"

namespace av::audit {
namespace {

using testing_support::DescribeOutcome;
using testing_support::Fault;
using testing_support::SeedRow;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";

// The rows of each chain of `log` in written order (created_at, then id), chains in
// verification order: pre-tenancy first, then workspaces by id. The rows view `log`.
std::vector<std::pair<Chain, std::vector<Row>>> Chains(const std::vector<SeedRow>& log) {
  std::map<std::tuple<int64_t, std::string>, std::vector<const SeedRow*>> by_chain;
  for (const SeedRow& s : log) by_chain[{s.epoch, s.workspace.value_or("")}].push_back(&s);
  by_chain.try_emplace({0, ""});
  std::vector<std::pair<Chain, std::vector<Row>>> out;
  for (auto& [key, rows] : by_chain) {
    // Ties keep the log's order: the rows point into one vector (std::sort rather than
    // std::stable_sort, whose buffer call libstdc++ 12 marks deprecated in C++23).
    std::sort(rows.begin(), rows.end(), [](const SeedRow* a, const SeedRow* b) {
      return std::tie(a->created_micros, a->id, a) < std::tie(b->created_micros, b->id, b);
    });
    std::vector<Row> chain_rows;
    for (const SeedRow* s : rows) chain_rows.push_back(testing_support::AsRow(*s));
    out.emplace_back(Chain{std::get<0>(key), std::get<1>(key)}, std::move(chain_rows));
  }
  return out;
}

Outcome Walk(const Signer& signer, const Chain& chain, const std::vector<Row>& rows,
             ChainWatcher* watcher = nullptr) {
  ChainWalk walk(signer, chain, watcher);
  for (const Row& r : rows) {
    if (auto st = walk.Step(r); !st) return {walk.report(), st};
  }
  return {walk.report(), walk.End()};
}

std::string Text(const Outcome& o) {
  return o.status ? o.report.String() : o.status.error().text();
}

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
      AddChain(total, o.report);
    }
  }
  EXPECT_EQ(total.TotalRows, 17);
  EXPECT_EQ(total.String(),
            "4 chain(s); 3 legacy rows attested by checkpoint C1 (2025-03-14); 14 rows "
            "individually verified; pre-tenancy epoch sealed by S1; chain ok");
}

TEST(ChainWalkTest, EveryFaultIsNamedAtItsRowWithoutADatabase) {
  // The findings the database run asserts (test_audit_db), reached by the walk alone: the
  // faulty chain fails with exactly that text and counts up to its failing row, and every
  // other chain of the log verifies.
  testing_support::SeedSigner signer(kMaster);
  for (const testing_support::FaultFinding& f : testing_support::FaultFindings()) {
    const std::vector<SeedRow> log = testing_support::StandardLog(kMaster, f.fault);
    int failed = 0;
    for (const auto& [chain, rows] : Chains(log)) {
      const Outcome o = Walk(signer, chain, rows);
      if (chain.String() != f.chain) {
        EXPECT_TRUE(o.status.has_value()) << f.row_id << ": " << chain.String() << ": " << Text(o);
        continue;
      }
      failed++;
      ASSERT_FALSE(o.status.has_value()) << f.chain << " verified; " << f.reason << " expected";
      EXPECT_EQ(o.status.error().text(),
                fmt::format("audit: {}: {} at {} (row {})", f.chain, f.reason, f.row_id, f.index));
      const ChainError* e = o.status.error().As<ChainError>();
      ASSERT_NE(e, nullptr) << o.status.error().text();
      EXPECT_EQ(e->Chain, f.chain);
      EXPECT_EQ(e->RowID, f.row_id);
      EXPECT_EQ(e->Index, f.index);
      EXPECT_EQ(e->Reason, f.reason);
      // A failure in the rows counts the failing row; one found at the end counts them all.
      const int64_t read = std::min<int64_t>(f.index + 1, static_cast<int64_t>(rows.size()));
      EXPECT_EQ(o.report.TotalRows,
                f.fault == Fault::kMissingCheckpoint ? static_cast<int64_t>(rows.size()) : read)
          << f.chain << " " << f.row_id;
    }
    EXPECT_EQ(failed, 1) << "the chain " << f.chain << " of " << f.row_id << " was walked";
  }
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

// The head a full walk of `rows` reaches at row `k`, with what it knew there.
ChainHead HeadAt(const Signer& signer, const Chain& chain, const std::vector<Row>& rows, size_t k) {
  ChainWalk walk(signer, chain);
  for (size_t i = 0; i <= k; i++) EXPECT_TRUE(walk.Step(rows[i]).has_value());
  const Report& r = walk.report();
  return ChainHead{.Rows = static_cast<int64_t>(k) + 1,
                   .ID = std::string(rows[k].ID),
                   .Hash = std::string(rows[k].Hash),
                   .CreatedAt = rows[k].CreatedAt,
                   .RecordedAt = "T",
                   .LegacyRows = r.LegacyRows,
                   .CheckpointID = r.CheckpointID,
                   .CheckpointAt = r.CheckpointAt,
                   .SealID = r.SealID};
}

Outcome Resume(const Signer& signer, const Chain& chain, const ChainHead& head,
               std::span<const Row> rows) {
  ChainWalk walk(signer, chain, head);
  for (const Row& r : rows) {
    if (auto st = walk.Step(r); !st) return {walk.report(), st};
  }
  return {walk.report(), walk.End()};
}

TEST(ChainWalkTest, AWalkTakenUpAtAHeadAnswersAsTheFullWalk) {
  // For every fault, every chain, and every head before the first row the fault touched: the
  // walk taken up there fails exactly as the walk from the chain's start, with the same text
  // and row position, or verifies as it does.
  testing_support::SeedSigner signer(kMaster);
  const std::vector<SeedRow> sound_log = testing_support::StandardLog(kMaster);
  const auto sound = Chains(sound_log);
  int compared = 0;
  for (Fault fault :
       {Fault::kNone, Fault::kDeletedRow, Fault::kChangedMetadata, Fault::kSwappedHashes,
        Fault::kUnknownKeyVersion, Fault::kCanonVersion3, Fault::kLegacyInWorkspace,
        Fault::kLegacyAfterCheckpoint, Fault::kSecondCheckpoint, Fault::kSealCountMismatch,
        Fault::kRowAfterSeal, Fault::kForeignRow}) {
    const std::vector<SeedRow> log = testing_support::StandardLog(kMaster, fault);
    for (const auto& [chain, rows] : Chains(log)) {
      const Outcome full = Walk(signer, chain, rows);
      const std::vector<Row>* same = nullptr;
      for (const auto& [c, r] : sound) {
        if (c.Epoch == chain.Epoch && c.Workspace == chain.Workspace) same = &r;
      }
      ASSERT_NE(same, nullptr);
      for (size_t k = 0; k < rows.size() && k < same->size(); k++) {
        const Row& a = rows[k];
        const Row& b = (*same)[k];
        if (std::tie(a.ID, a.Hash, a.PrevHash, a.Metadata, a.Actor, a.CanonVersion, a.KeyVersion,
                     a.WorkspaceID, a.CreatedAt) != std::tie(b.ID, b.Hash, b.PrevHash, b.Metadata,
                                                             b.Actor, b.CanonVersion, b.KeyVersion,
                                                             b.WorkspaceID, b.CreatedAt)) {
          break;  // the fault's first row: heads from here on were never verified
        }
        if (a.CanonVersion != 2) continue;  // a legacy row cannot be a head
        const ChainHead head = HeadAt(signer, chain, rows, k);
        if (!Resumable(head)) continue;
        const Outcome resumed = Resume(signer, chain, head, std::span(rows).subspan(k));
        // A failure is the same text; a success counts only the rows read after the head.
        if (!full.status) {
          EXPECT_EQ(Text(resumed), Text(full)) << chain.String() << " from row " << k;
        } else {
          EXPECT_TRUE(resumed.status.has_value())
              << chain.String() << " from row " << k << ": " << Text(resumed);
          EXPECT_EQ(resumed.report.NewRows, resumed.report.TotalRows);
        }
        EXPECT_EQ(resumed.report.HeadRows + resumed.report.TotalRows, full.report.TotalRows)
            << chain.String() << " from row " << k;
        compared++;
      }
    }
  }
  EXPECT_GT(compared, 40) << "heads in every chain, the pre-tenancy one after its checkpoint";
}

TEST(ChainWalkTest, AHeadThatIsNotTheRecordedOneFails) {
  testing_support::SeedSigner signer(kMaster);
  const std::vector<SeedRow> log = testing_support::StandardLog(kMaster);
  const auto chains = Chains(log);
  const auto& [chain, rows] = chains[1];  // workspace w-a: w-a-1, w-a-2, w-a-3
  const ChainHead head = HeadAt(signer, chain, rows, 1);
  std::vector<SeedRow> edited(log.begin(), log.end());
  auto find = [&](std::string_view id) -> SeedRow& {
    return *std::find_if(edited.begin(), edited.end(),
                         [&](const SeedRow& s) { return s.id == id; });
  };
  find("w-a-2").actor = "user:8";
  SeedRow recorded_elsewhere = find("w-a-2");
  recorded_elsewhere.hash = std::string(rows[1].Hash);

  struct Case {
    std::string name;
    ChainHead head;
    std::vector<Row> rows;
    std::string text;
  } cases[] = {
      {"edited head",
       head,
       {testing_support::AsRow(find("w-a-2")), rows[2]},
       "audit: workspace w-a: hash mismatch at w-a-2 (row 1)"},
      {"another row in its place",
       head,
       {rows[2]},
       "audit: workspace w-a: row in place of the trusted head w-a-2 at w-a-3 (row 1)"},
      {"recorded with another hash",
       [&] {
         ChainHead h = head;
         h.Hash = std::string(64, 'e');
         return h;
       }(),
       {rows[1], rows[2]},
       "audit: workspace w-a: the trusted head no longer has its recorded hash at w-a-2 (row 1)"},
      {"no row at all",
       head,
       {},
       "audit: workspace w-a: trusted head w-a-2 not found at w-a-2 (row 1)"},
      {"a legacy row in its place", head,
       [&] {
         Row r = rows[1];
         r.CanonVersion = 1;
         return std::vector<Row>{r};
       }(),
       "audit: workspace w-a: the trusted head w-a-2 is not a current (canon v2) row at w-a-2 "
       "(row 1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(Resume(signer, chain, c.head, c.rows)), c.text) << c.name;
  }
}

TEST(ChainWalkTest, OnlyAHeadPastTheLegacyDigestCanBeTakenUp) {
  EXPECT_TRUE(Resumable({.Rows = 3, .ID = "r", .Hash = "h"}));
  EXPECT_TRUE(
      Resumable({.Rows = 5, .ID = "r", .Hash = "h", .LegacyRows = 3, .CheckpointID = "C1"}));
  EXPECT_FALSE(Resumable({.Rows = 5, .ID = "r", .Hash = "h", .LegacyRows = 3}));
  EXPECT_FALSE(Resumable({.Rows = 0}));
}

// Every way to cut `n` rows into `parts` consecutive parts, empty parts included: the sizes.
void Cuts(int64_t n, int parts, std::vector<int64_t>& sizes,
          std::vector<std::vector<int64_t>>& out) {
  if (parts == 1) {
    sizes.push_back(n);
    out.push_back(sizes);
    sizes.pop_back();
    return;
  }
  for (int64_t first = 0; first <= n; first++) {
    sizes.push_back(first);
    Cuts(n - first, parts - 1, sizes, out);
    sizes.pop_back();
  }
}

// A watcher holding the row at its mark's index to the mark's id, as the recorded state
// does, and noting what it was shown.
class MarkWatcher : public ChainWatcher {
 public:
  explicit MarkWatcher(std::optional<Mark> mark) : mark_(std::move(mark)) {}

  std::optional<std::vector<Mark>> Marks() const override {
    if (!mark_) return std::vector<Mark>{};
    return std::vector<Mark>{*mark_};
  }

  base::Status Verified(const Row& r, int64_t index) override {
    if (mark_ && index == mark_->Index && r.ID != mark_->ID) {
      return base::Fail(ChainFailure({"w", std::string(r.ID), index, "not the marked row"}));
    }
    last_ = fmt::format("{}@{}", r.ID, index);
    return base::Ok();
  }

  base::Status Ended(const Report& report) override {
    ended_ = report.TotalRows;
    return base::Ok();
  }

  void Counted(int64_t rows) override { counted_ += rows; }

  std::string Seen() const { return fmt::format("last {} ended {}", last_, ended_); }
  int64_t counted() const { return counted_; }

 private:
  std::optional<Mark> mark_;
  std::string last_;
  int64_t ended_ = -1;
  int64_t counted_ = 0;
};

// `rows` walked in parts of `sizes`, stitched; the last part starting at row `mark_at` begins
// at the watcher's mark (parts before it that start there too are empty).
std::optional<Outcome> SplitWalk(const Signer& signer, const Chain& chain,
                                 std::span<const Row> rows, std::span<const int64_t> sizes,
                                 ChainWatcher* watcher, std::optional<int64_t> mark_at = {}) {
  std::vector<PartOutcome> parts;
  std::optional<size_t> marked;
  for (size_t k = 1, at = sizes[0]; k < sizes.size(); at += sizes[k], k++) {
    if (mark_at == static_cast<int64_t>(at)) marked = k;
  }
  int64_t at = 0;
  for (size_t k = 0; k < sizes.size(); k++) {
    std::optional<int64_t> mark;
    if (marked == k) mark = watcher->Marks()->front().Index;
    PartWalk walk(signer, chain, k, watcher, mark);
    for (const Row& r : rows.subspan(at, sizes[k])) {
      if (!walk.Step(r)) break;
    }
    parts.push_back(walk.Finish(base::Ok()));
    at += sizes[k];
    if (!parts.back().status) break;  // the parts up to one that failed decide
  }
  return Stitch(chain, parts, watcher);
}

TEST(PartWalkTest, AChainWalkedInPartsAnswersAsTheWholeWalk) {
  // Every fault of the table, every workspace chain, every cut into up to four parts (faults
  // land at, just before and just after every boundary): the stitched outcome is the whole
  // walk's, to its index, counts, hint flag and explanation, and so is what the watcher saw.
  testing_support::SeedSigner signer(kMaster);
  testing_support::SeedSigner wrong_key("fedcba9876543210fedcba9876543210");
  int compared = 0;
  for (Fault fault :
       {Fault::kNone, Fault::kChangedMetadata, Fault::kSwappedHashes, Fault::kUnknownKeyVersion,
        Fault::kCanonVersion3, Fault::kLegacyInWorkspace, Fault::kForeignRow}) {
    const std::vector<SeedRow> log = testing_support::StandardLog(kMaster, fault);
    for (const auto& [chain, rows] : Chains(log)) {
      if (chain.Epoch == 0) continue;
      for (const Signer* s :
           {static_cast<const Signer*>(&signer), static_cast<const Signer*>(&wrong_key)}) {
        MarkWatcher whole_seen(std::nullopt);
        const Outcome whole = Walk(*s, chain, rows, &whole_seen);
        for (int n = 1; n <= 4; n++) {
          std::vector<int64_t> sizes;
          std::vector<std::vector<int64_t>> cuts;
          Cuts(static_cast<int64_t>(rows.size()), n, sizes, cuts);
          for (const auto& cut : cuts) {
            MarkWatcher split_seen(std::nullopt);
            auto split = SplitWalk(*s, chain, rows, cut, &split_seen);
            ASSERT_TRUE(split.has_value());
            const std::string where = fmt::format("{} cut {}", chain.String(), fmt::join(cut, ","));
            EXPECT_EQ(DescribeOutcome(*split), DescribeOutcome(whole)) << where;
            if (whole.status) {
              EXPECT_EQ(split_seen.Seen(), whole_seen.Seen()) << where;
            }
            compared++;
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 500);
}

TEST(PartWalkTest, AWatchersMarkIsShownAtItsIndexOrTheChainIsWalkedWhole) {
  testing_support::SeedSigner signer(kMaster);
  const std::vector<SeedRow> log = testing_support::StandardLog(kMaster, Fault::kForeignRow);
  const auto chains = Chains(log);
  const auto& [chain, rows] = chains[1];  // w-a: four rows, the last one foreign
  ASSERT_EQ(rows.size(), 4u);
  for (int64_t index = 0; index < 4; index++) {
    for (const bool right : {true, false}) {
      const Mark mark{rows[index].CreatedAt, right ? std::string(rows[index].ID) : "other", index};
      MarkWatcher whole_seen(mark);
      const Outcome whole = Walk(signer, chain, rows, &whole_seen);
      // The part holding the mark begins at it, after parts of every size before it.
      for (int64_t first = 0; first <= index; first++) {
        std::vector<int64_t> sizes{first, index - first, static_cast<int64_t>(rows.size()) - index};
        MarkWatcher split_seen(mark);
        auto split = SplitWalk(signer, chain, rows, sizes, &split_seen, index);
        const std::string where =
            fmt::format("mark {} {} cut {}", index, right, fmt::join(sizes, ","));
        ASSERT_TRUE(split.has_value()) << where;
        EXPECT_EQ(DescribeOutcome(*split), DescribeOutcome(whole)) << where;
      }
    }
  }
  // A part that begins at a mark after more or fewer rows than the mark's index: rows were
  // added or removed before it, and only the whole walk can say where.
  MarkWatcher seen(Mark{rows[2].CreatedAt, std::string(rows[2].ID), 2});
  const std::vector<int64_t> early{1, 3};
  EXPECT_FALSE(SplitWalk(signer, chain, rows, early, &seen, 1).has_value());
  const std::vector<int64_t> empty{3, 0};  // the marked row gone: nothing at or after it
  EXPECT_FALSE(SplitWalk(signer, chain, std::span(rows).first(3), empty, &seen, 3).has_value());
}

TEST(PartWalkTest, LaterPartsCountTheirRowsAndKeepTheirCopies) {
  testing_support::SeedSigner signer(kMaster);
  const std::vector<SeedRow> log = testing_support::StandardLog(kMaster);
  const auto chains = Chains(log);
  const auto& [chain, rows] = chains[2];  // w-b
  MarkWatcher seen(std::nullopt);
  PartWalk later(signer, chain, 1, &seen);
  for (const Row& r : std::span(rows).subspan(1)) ASSERT_TRUE(later.Step(r).has_value());
  PartOutcome out = later.Finish(base::Ok());
  EXPECT_EQ(seen.counted(), 2);
  EXPECT_EQ(out.rows, 2);
  EXPECT_EQ(out.report.Chains, 0);
  KeptRow copy = out.first;  // a copy outlives the walk's rows and its source
  out.first = out.last;
  EXPECT_EQ(copy.get().ID, rows[1].ID);
  EXPECT_EQ(copy.get().Metadata, rows[1].Metadata);
  EXPECT_EQ(copy.get().CreatedAt, rows[1].CreatedAt);
  EXPECT_EQ(out.first.get().ID, rows[2].ID);
}

}  // namespace
}  // namespace av::audit
