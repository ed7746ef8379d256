#include "audit/part_walk.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace av::audit {
namespace {

// Rows a later part counts on its own before it hands them to the watcher's Counted.
constexpr int64_t kRowsPerCount = 64;

// `a` with the counts of the later part `b` added.
void AddPart(Report& a, const Report& b) {
  a.TotalRows += b.TotalRows;
  a.VerifiedRows += b.VerifiedRows;
}

// The failure `e` of a later part, placed in the whole chain: its index moved by `offset`,
// the row before a failing first row named, and the first-keyed flag kept only when no row
// before the part verified.
base::Error Placed(const base::Error& e, int64_t offset, const Row* before, const Report& earlier) {
  const ChainError* local = e.As<ChainError>();
  if (local == nullptr) return e;
  ChainError placed = *local;
  if (placed.Index == 0 && placed.Explain.kind == Explanation::Kind::kNeighbours &&
      before != nullptr) {
    placed.Explain.PrevRowID = std::string(before->ID);
    placed.Explain.PrevRowHash = std::string(before->Hash);
  }
  placed.Index += offset;
  placed.FirstKeyed = placed.FirstKeyed && earlier.VerifiedRows == 0;
  return ChainFailure(std::move(placed));
}

}  // namespace

KeptRow& KeptRow::operator=(const KeptRow& other) {
  if (this == &other) return *this;
  kept_ = false;
  if (other.kept_) Keep(other.view_);
  return *this;
}

void KeptRow::Keep(const Row& r) {
  std::string_view Row::* const fields[] = {
      &Row::ID,       &Row::EntityType, &Row::EntityID,   &Row::Action, &Row::Actor,
      &Row::Before,   &Row::After,      &Row::Metadata,   &Row::Result, &Row::Error,
      &Row::PrevHash, &Row::Hash,       &Row::WorkspaceID};
  static_assert(std::size(fields) == std::extent_v<decltype(texts_)>);
  view_ = r;
  for (size_t i = 0; i < std::size(fields); i++) {
    texts_[i].assign(r.*fields[i]);
    view_.*fields[i] = texts_[i];
  }
  kept_ = true;
}

// Hands the rows a later part verified to the watcher's Counted, a batch at a time.
class PartWalk::Counter : public ChainWatcher {
 public:
  explicit Counter(ChainWatcher& target) : target_(target) {}

  base::Status Verified(const Row&, int64_t) override {
    if (++pending_ == kRowsPerCount) Flush();
    return base::Ok();
  }

  base::Status Ended(const Report&) override { return base::Ok(); }

  void Flush() {
    if (pending_ > 0) target_.Counted(pending_);
    pending_ = 0;
  }

 private:
  ChainWatcher& target_;
  int64_t pending_ = 0;
};

PartWalk::PartWalk(const Signer& signer, const Chain& chain, size_t index, ChainWatcher* watcher,
                   std::optional<int64_t> mark)
    : counter_(index > 0 && watcher != nullptr ? std::make_unique<Counter>(*watcher) : nullptr),
      walk_(index == 0 ? ChainWalk(signer, chain, watcher)
                       : ChainWalk(signer, chain, ChainWalk::LaterPart{}, counter_.get())) {
  out_.mark = mark;
}

PartWalk::~PartWalk() = default;

base::Status PartWalk::Step(const Row& r) {
  if (!out_.first.has_value()) out_.first.Keep(r);
  out_.last.Keep(r);
  auto st = walk_.Step(r);
  if (st) {
    out_.rows++;
  } else {
    out_.status = st;
  }
  return st;
}

PartOutcome PartWalk::Finish(base::Status status) {
  if (counter_ != nullptr) counter_->Flush();
  out_.report = walk_.report();
  if (out_.status && !status) out_.status = std::move(status);
  return std::move(out_);
}

std::optional<Outcome> Stitch(const Chain& chain, std::span<const PartOutcome> parts,
                              ChainWatcher* watcher) {
  Report total;
  total.Chains = 1;
  int64_t offset = 0;           // rows of the parts before
  const Row* before = nullptr;  // the last row of the parts before
  int64_t shown = -1;           // the index of the last row shown to the watcher
  for (size_t k = 0; k < parts.size(); k++) {
    const PartOutcome& p = parts[k];
    if (k == 0) {
      // Part 0 was walked as the whole chain's walk begins, watcher included.
      total = p.report;
      if (!p.status) return Outcome{total, p.status};
    } else {
      if (!p.first.has_value() && !p.status) return Outcome{total, p.status};
      if (p.mark && (*p.mark != offset || !p.first.has_value())) return std::nullopt;
      if (!p.first.has_value()) continue;
      const Row& first = p.first.get();
      const std::string_view linked = before != nullptr ? before->Hash : std::string_view();
      if (first.PrevHash != linked) {
        Explanation x;
        x.kind = Explanation::Kind::kNeighbours;
        if (before != nullptr) {
          x.PrevRowID = std::string(before->ID);
          x.PrevRowHash = std::string(before->Hash);
        }
        x.RowPrevHash = std::string(first.PrevHash);
        x.RowHash = std::string(first.Hash);
        total.TotalRows++;
        return Outcome{total,
                       base::Fail(ChainFailure({chain.String(), std::string(first.ID), offset,
                                                std::string(kChainBreak), std::move(x)}))};
      }
      const ChainError* failed = p.status ? nullptr : p.status.error().As<ChainError>();
      const bool fails_first = p.status ? false : (failed == nullptr || failed->Index == 0);
      if (fails_first) {
        Report at = total;
        AddPart(at, p.report);
        return Outcome{at, base::Fail(Placed(p.status.error(), offset, before, total))};
      }
      if (p.mark && watcher != nullptr) {
        // The first row verified: the whole walk would show it to the watcher now.
        if (auto st = watcher->Verified(first, offset); !st) {
          total.TotalRows++;
          total.VerifiedRows++;
          return Outcome{total, st};
        }
        shown = offset;
      }
      if (!p.status) {
        Report at = total;
        AddPart(at, p.report);
        return Outcome{at, base::Fail(Placed(p.status.error(), offset, before, total))};
      }
      AddPart(total, p.report);
    }
    offset += p.rows;
    if (p.last.has_value()) before = &p.last.get();
    if (k == 0) shown = offset - 1;
  }
  if (watcher != nullptr) {
    if (before != nullptr && shown != offset - 1) {
      if (auto st = watcher->Verified(*before, offset - 1); !st) return Outcome{total, st};
    }
    if (auto st = watcher->Ended(total); !st) return Outcome{total, st};
  }
  return Outcome{total, base::Ok()};
}

}  // namespace av::audit
