// Several observers of one run: each sees every chain and every listing, in the order they
// were given, so that independent observers (a check against recorded state, a progress
// display, a report's counts) can watch the same walks.
#ifndef AUDIT_VERIFY_AUDIT_FAN_OUT_H_
#define AUDIT_VERIFY_AUDIT_FAN_OUT_H_

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audit/watcher.h"

namespace av::audit {

// A RunWatcher that hands everything to each of its watchers in turn. The first failure
// stops the call there and is returned: a later watcher is then not shown that row, end or
// listing. Safe to use from several walks at once when its watchers are.
class FanOut : public RunWatcher {
 public:
  // Watches with `watchers`, which must outlive this; null entries are skipped.
  explicit FanOut(std::vector<RunWatcher*> watchers);
  ~FanOut() override;

  // The watchers' ChainWatchers of `chain` joined: null when none watches it, the one when
  // only one does, else a joint watcher owned by this.
  ChainWatcher* Watch(const Chain& chain) override;

  base::Status Listed(std::span<const std::string> workspaces) override;

 private:
  class Joint;

  std::vector<RunWatcher*> watchers_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Joint>> joints_;
};

}  // namespace av::audit

#endif  // AUDIT_VERIFY_AUDIT_FAN_OUT_H_
