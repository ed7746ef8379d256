#include "cli/chain_counts.h"

#include <algorithm>
#include <tuple>

#include "audit/verifier.h"
#include "cli/report.h"

namespace av::cli {

// Notes one chain's row count once its walk ended verified.
class ChainCounts::Counter : public audit::ChainWatcher {
 public:
  explicit Counter(audit::Chain chain) : chain_(std::move(chain)) {}

  base::Status Verified(const audit::Row&, int64_t) override { return base::Ok(); }

  base::Status Ended(const audit::Report& report) override {
    rows_ = report.TotalRows;
    ended_ = true;
    return base::Ok();
  }

  const audit::Chain& chain() const { return chain_; }
  bool ended() const { return ended_; }
  int64_t rows() const { return rows_; }

 private:
  const audit::Chain chain_;
  bool ended_ = false;  // written by the walk's thread, read once every walk is over
  int64_t rows_ = 0;
};

ChainCounts::ChainCounts() = default;
ChainCounts::~ChainCounts() = default;

audit::ChainWatcher* ChainCounts::Watch(const audit::Chain& chain) {
  std::lock_guard lock(mu_);
  counters_.push_back(std::make_unique<Counter>(chain));
  return counters_.back().get();
}

base::Status ChainCounts::Listed(std::span<const std::string> workspaces) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < workspaces.size(); i++) listed_.emplace(workspaces[i], i);
  return base::Ok();
}

base::json::Value ChainCounts::ToJSON() const {
  std::lock_guard lock(mu_);
  std::vector<const Counter*> ended;  // in the order the chains started
  for (const auto& c : counters_) {
    if (c->ended()) ended.push_back(c.get());
  }
  // The place of a chain in the listing order; a workspace the listing did not name (a run
  // over that one chain) keeps its place after the listed ones.
  // Ties keep the order the chains started in (std::sort on unique keys rather than
  // std::stable_sort, whose buffer call libstdc++ 12 marks deprecated in C++23).
  auto place = [&](size_t i) {
    const Counter* c = ended[i];
    if (c->chain().Epoch == 0) return std::make_tuple(0, size_t{0}, std::string(), i);
    auto it = listed_.find(c->chain().Workspace);
    if (it == listed_.end()) return std::make_tuple(2, size_t{0}, c->chain().Workspace, i);
    return std::make_tuple(1, it->second, std::string(), i);
  };
  std::vector<size_t> order(ended.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return place(a) < place(b); });
  std::vector<base::json::Value> chains;
  for (size_t i : order) {
    const Counter* c = ended[i];
    chains.push_back(MembersToJSON(
        {{"chain", TextToJSON(c->chain().String())}, {"rows", IntToJSON(c->rows())}}));
  }
  return base::json::Value::Array(std::move(chains));
}

}  // namespace av::cli
