// Observers of a chain walk: code that holds a walk to more than the chain itself proves
// (for instance to what an earlier verification saw of the chain) without a walk of its own.
#ifndef AUDIT_VERIFY_AUDIT_WATCHER_H_
#define AUDIT_VERIFY_AUDIT_WATCHER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audit/chain.h"
#include "audit/row.h"
#include "base/error.h"

namespace av::audit {

struct Report;

// A row a watcher expects at a given index, by its place in the chain's order.
struct Mark {
  Time CreatedAt{};
  std::string ID;
  int64_t Index = 0;
};

// Sees one chain's walk. A failure it returns ends the walk as the walk's own failure would.
//
// A chain may be read in consecutive parts of its order, each on a thread of its own (a split
// walk, audit/part_walk.h). Its watcher is then shown, in chain order and with their indexes,
// every row of the first part, the first row of each later part that begins at one of the
// watcher's Marks, and the chain's last row; the other rows are only Counted, then the end
// is shown as usual.
class ChainWatcher {
 public:
  virtual ~ChainWatcher() = default;

  // The rows this watcher must be shown one by one in a split walk, besides those of the first
  // part and the last row: each a part begins at. nullopt when it must be shown every row,
  // which keeps the chain in one part. The default needs none.
  virtual std::optional<std::vector<Mark>> Marks() const { return std::vector<Mark>{}; }

  // Counts `rows` rows of a split walk that were verified without being shown. Called from
  // any thread of the walk. The default ignores them.
  virtual void Counted(int64_t /*rows*/) {}

  // Called for each row after the walk has verified it, in chain order, `index` counting
  // from 0.
  virtual base::Status Verified(const Row& r, int64_t index) = 0;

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

}  // namespace av::audit

#endif  // AUDIT_VERIFY_AUDIT_WATCHER_H_
