/*
 * Fans one run's events out to several watchers, in the order given. The constructor drops null
 * watchers. Watch asks each watcher for its watcher of the chain and, when more than one answers,
 * wraps them in a Joint. The Joint forwards rows, ends, marks and counts in that same order.
 * Joints are owned here until the FanOut is destroyed, so the pointers Watch returns stay valid
 * that long.
 */
#include "audit/fan_out.h"

#include <utility>

namespace av::audit {

class FanOut::Joint : public ChainWatcher {
 public:
  explicit Joint(std::vector<ChainWatcher*> watchers) : watchers_(std::move(watchers)) {}

  base::Status Verified(const Row& r, int64_t index) override {
    for (ChainWatcher* w : watchers_) {
      if (auto st = w->Verified(r, index); !st) return st;
    }
    return base::Ok();
  }

  base::Status Ended(const Report& report) override {
    for (ChainWatcher* w : watchers_) {
      if (auto st = w->Ended(report); !st) return st;
    }
    return base::Ok();
  }

  // Every watcher's marks; none when one of them must be shown every row.
  std::optional<std::vector<Mark>> Marks() const override {
    std::vector<Mark> all;
    for (ChainWatcher* w : watchers_) {
      auto marks = w->Marks();
      if (!marks) return std::nullopt;
      all.insert(all.end(), marks->begin(), marks->end());
    }
    return all;
  }

  void Counted(int64_t rows) override {
    // Counted returns nothing, so every watcher is told, whatever the others do.
    for (ChainWatcher* w : watchers_) w->Counted(rows);
  }

 private:
  const std::vector<ChainWatcher*> watchers_;
};

FanOut::FanOut(std::vector<RunWatcher*> watchers) {
  for (RunWatcher* w : watchers) {
    if (w != nullptr) watchers_.push_back(w);
  }
}

FanOut::~FanOut() = default;

ChainWatcher* FanOut::Watch(const Chain& chain) {
  std::vector<ChainWatcher*> chain_watchers;
  for (RunWatcher* w : watchers_) {
    if (ChainWatcher* cw = w->Watch(chain); cw != nullptr) chain_watchers.push_back(cw);
  }
  if (chain_watchers.empty()) return nullptr;
  // A single answering watcher is returned directly, so no Joint is allocated for it.
  if (chain_watchers.size() == 1) return chain_watchers.front();
  // The lock guards only joints_, since several walks may call Watch at once; the watcher calls
  // above run unlocked.
  std::lock_guard lock(mu_);
  joints_.push_back(std::make_unique<Joint>(std::move(chain_watchers)));
  return joints_.back().get();
}

base::Status FanOut::Listed(std::span<const std::string> workspaces) {
  for (RunWatcher* w : watchers_) {
    if (auto st = w->Listed(workspaces); !st) return st;
  }
  return base::Ok();
}

}  // namespace av::audit
