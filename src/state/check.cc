#include "state/check.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "audit/row.h"
#include "audit/verifier.h"

namespace av::state {
namespace {

// A breach of the recorded state: a verification failure at `row_id` / `index` of `chain`.
base::Error Breach(const audit::Chain& chain, std::string row_id, int64_t index,
                   std::string reason) {
  audit::ChainError detail{chain.String(), std::move(row_id), index, std::move(reason)};
  std::string text = fmt::format("{}: {}", detail.Chain, detail.Reason);
  return base::Error::WithDetail(std::move(text), std::move(detail));
}

// `t` as the state records a head's time: empty for a time the state could not read back,
// which only makes the next incremental run read that chain in full.
std::string RecordableTime(audit::Time t) {
  std::string text = audit::FormatTime(t);
  return audit::ParseTime(text) ? text : std::string();
}

base::Error Missing(const Entry& recorded) {
  return Breach(recorded.Chain, recorded.LastID, recorded.Rows - 1,
                fmt::format("recorded with {} rows at the last verification ({}), now missing",
                            recorded.Rows, recorded.VerifiedAt));
}

}  // namespace

// Holds one chain's walk to its recorded entry and keeps the head the walk reached.
class ChainCheck : public audit::ChainWatcher {
 public:
  ChainCheck(const Entry* recorded, std::string plane, audit::Chain chain) : recorded_(recorded) {
    seen_.Plane = std::move(plane);
    seen_.Chain = std::move(chain);
  }

  base::Status Verified(const audit::Row& r, int64_t index) override {
    if (recorded_ != nullptr && index == recorded_->Rows - 1) {
      if (r.ID != recorded_->LastID) {
        return base::Fail(
            Breach(seen_.Chain, std::string(r.ID), index,
                   fmt::format("the row at index {} is {}, not {} as recorded at the last "
                               "verification ({})",
                               index, r.ID, recorded_->LastID, recorded_->VerifiedAt)));
      }
      if (r.Hash != recorded_->LastHash) {
        return base::Fail(Breach(seen_.Chain, std::string(r.ID), index,
                                 fmt::format("row {} at index {} no longer has the hash recorded "
                                             "at the last verification ({})",
                                             r.ID, index, recorded_->VerifiedAt)));
      }
    }
    seen_.LastID = r.ID;
    seen_.LastHash = r.Hash;
    last_created_ = r.CreatedAt;
    return base::Ok();
  }

  // The recorded head, which a split walk must show at its recorded index; a head recorded
  // without its created_at cannot be placed, and then every row must be shown.
  std::optional<std::vector<audit::Mark>> Marks() const override {
    if (recorded_ == nullptr || recorded_->Rows == 0) return std::vector<audit::Mark>{};
    auto at = audit::ParseTime(recorded_->HeadCreatedAt);
    if (!at) return std::nullopt;
    return std::vector<audit::Mark>{{*at, recorded_->LastID, recorded_->Rows - 1}};
  }

  base::Status Ended(const audit::Report& report) override {
    seen_.Rows = report.HeadRows + report.TotalRows;
    continued_ = report.ContinuedChains > 0;
    if (seen_.Rows > 0) seen_.HeadCreatedAt = RecordableTime(last_created_);
    if (seen_.Chain.Epoch == 0) {
      seen_.LegacyRows = report.LegacyRows;
      seen_.CheckpointID = report.CheckpointID;
      if (!report.CheckpointID.empty()) seen_.CheckpointAt = audit::FormatTime(report.CheckpointAt);
      seen_.SealID = report.SealID;
    }
    if (recorded_ != nullptr) {
      if (seen_.Rows == 0 && recorded_->Rows > 0) return base::Fail(Missing(*recorded_));
      if (seen_.Rows < recorded_->Rows) {
        return base::Fail(Breach(
            seen_.Chain, recorded_->LastID, recorded_->Rows - 1,
            fmt::format("chain is shorter than at the last verification ({}): {} rows then, {} "
                        "now",
                        recorded_->VerifiedAt, recorded_->Rows, seen_.Rows)));
      }
    }
    ended_ = true;
    return base::Ok();
  }

  // Whether the walk verified the whole chain, whether it took the chain up at a trusted
  // head rather than reading it from its first row, and what it saw.
  bool ended() const { return ended_; }
  bool continued() const { return continued_; }
  const Entry& seen() const { return seen_; }

 private:
  const Entry* recorded_;
  Entry seen_;
  audit::Time last_created_{};
  bool ended_ = false;
  bool continued_ = false;
};

RunCheck::RunCheck(const Document& recorded, std::string plane)
    : recorded_(recorded), plane_(std::move(plane)) {}

RunCheck::~RunCheck() = default;

audit::ChainWatcher* RunCheck::Watch(const audit::Chain& chain) {
  std::lock_guard<std::mutex> lock(mu_);
  chains_.push_back(std::make_unique<ChainCheck>(recorded_.Find(plane_, chain), plane_, chain));
  return chains_.back().get();
}

base::Status RunCheck::Listed(std::span<const std::string> workspaces) {
  listed_ = true;
  std::unordered_set<std::string_view> present(workspaces.begin(), workspaces.end());
  for (const Entry& e : recorded_.Chains) {
    if (e.Plane != plane_ || e.Chain.Epoch == 0 || e.Rows == 0) continue;
    if (!present.contains(e.Chain.Workspace)) return base::Fail(Missing(e));
  }
  return base::Ok();
}

std::vector<RunCheck::Head> RunCheck::Verified() const {
  std::vector<Head> heads;
  for (const auto& c : chains_) {
    if (!c->ended()) continue;
    heads.push_back(Head{recorded_.Find(plane_, c->seen().Chain), c->seen(), c->continued()});
  }
  // In the state file's order: by plane, epoch and workspace.
  std::sort(heads.begin(), heads.end(), [](const Head& a, const Head& b) {
    return std::tie(a.seen.Plane, a.seen.Chain.Epoch, a.seen.Chain.Workspace) <
           std::tie(b.seen.Plane, b.seen.Chain.Epoch, b.seen.Chain.Workspace);
  });
  return heads;
}

Document RunCheck::Updated(const std::string& now, const std::string& verifier) const {
  Document doc = recorded_;
  if (listed_) doc.DropPlane(plane_);
  for (Head& h : Verified()) {
    h.seen.VerifiedAt = now;
    // A continued chain's rows before its head were not read again: its last full read stays.
    h.seen.FullReadAt = h.continued && h.recorded != nullptr ? h.recorded->FullReadAt : now;
    doc.Put(std::move(h.seen));
  }
  doc.Verifier = verifier;
  doc.WrittenAt = now;
  return doc;
}

}  // namespace av::state
