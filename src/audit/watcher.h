// Observers of a chain walk: code that holds a walk to more than the chain itself proves
// (for instance to what an earlier verification saw of the chain) without a walk of its own.
#ifndef AUDIT_VERIFY_AUDIT_WATCHER_H_
#define AUDIT_VERIFY_AUDIT_WATCHER_H_

#include <cstdint>
#include <span>
#include <string>

#include "audit/chain.h"
#include "audit/row.h"
#include "base/error.h"

namespace audit {

struct Report;

// Sees one chain's walk. A failure it returns ends the walk as the walk's own failure would.
class ChainWatcher {
 public:
  virtual ~ChainWatcher() = default;

  // Called for each row after the walk has verified it, in chain order, `index` counting
  // from 0.
  virtual base::Status Verified(const row& r, int64_t index) = 0;

  // Called once after the walk has verified the whole chain, with its report.
  virtual base::Status Ended(const Report& report) = 0;
};

// Sees a run over every chain of the log.
class RunWatcher {
 public:
  virtual ~RunWatcher() = default;

  // The watcher of `chain`'s walk; called once per chain before the walk starts, from the
  // thread that starts it. Returns null when nothing watches that chain.
  virtual ChainWatcher* Watch(const Chain& chain) = 0;

  // Called with the workspaces the run is about to verify, before the first of them is read.
  // A failure ends the run.
  virtual base::Status Listed(std::span<const std::string> workspaces) = 0;
};

}  // namespace audit

#endif  // AUDIT_VERIFY_AUDIT_WATCHER_H_
