// Reading one large workspace chain on several workers: where the chain is cut into parts of
// its order, and the reading and walking of one part (audit/part_walk.h stitches the parts).
#ifndef AUDIT_VERIFY_AUDIT_DB_SPLIT_H_
#define AUDIT_VERIFY_AUDIT_DB_SPLIT_H_

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audit/chain.h"
#include "audit/part_walk.h"
#include "audit/row.h"
#include "audit/signer.h"
#include "audit/watcher.h"
#include "base/error.h"
#include "pgdb/db.h"

namespace av::audit_db {

// A place in a chain's order: (created_at, id).
struct Bound {
  audit::Time CreatedAt{};
  std::string ID;

  auto operator<=>(const Bound&) const = default;
};

// One part of a chain: its rows at or after `From` (from the chain's first row when none) and
// before `To` (to its last row when none); `Mark` the index a watcher's mark expects the
// part's first row at, when the part begins at that mark.
struct PartRange {
  std::optional<Bound> From;
  std::optional<Bound> To;
  std::optional<int64_t> Mark;
};

// Chooses where a run's chains are cut into parts. It decides only how the work is spread:
// any cuts give the same outcome.
class Splitter {
 public:
  virtual ~Splitter() = default;

  // For each of `chains`, the places where it is to be cut for `jobs` workers, in any order;
  // none to read it whole. `tx` reads the run's snapshot. Fails with the query's error; a
  // failure leaves every chain whole.
  virtual base::Result<std::vector<std::vector<Bound>>> Cuts(const pgdb::Context& ctx, pgdb::Tx& tx,
                                                             std::span<const audit::Chain> chains,
                                                             int jobs) = 0;
};

// The splitter of a run: a sample of the table's pages (TABLESAMPLE SYSTEM, at most a bounded
// number of rows) tells about how many rows each workspace chain holds and where they lie in
// its order. A chain of at least kPartRows rows per part is cut into up to `jobs` parts of
// about as many sampled rows each; the pre-tenancy chain is never cut.
class SampleSplitter : public Splitter {
 public:
  // The fewest rows, by the estimate, that a part is worth reading on its own.
  static constexpr int64_t kPartRows = 25000;

  base::Result<std::vector<std::vector<Bound>>> Cuts(const pgdb::Context& ctx, pgdb::Tx& tx,
                                                     std::span<const audit::Chain> chains,
                                                     int jobs) override;
};

// The marks a split walk of `chain` must honour (ChainWatcher::Marks of `watcher`), or
// nullopt when the chain must be read whole: its watcher must see every row, or it holds a
// row whose created_at or id is NULL (which no part's bounds would select), or `tx` could not
// tell. A failed query is rolled back to a savepoint, so `tx` goes on.
std::optional<std::vector<audit::Mark>> SplitMarks(const pgdb::Context& ctx, pgdb::Tx& tx,
                                                   const audit::Chain& chain,
                                                   const audit::ChainWatcher* watcher);

// The parts of a chain cut at `cuts` and at each of `marks`, a part beginning at each mark;
// equal places cut once. A single part (no bounds) when there is nowhere to cut.
std::vector<PartRange> PlanParts(std::vector<Bound> cuts, std::span<const audit::Mark> marks);

// Reads part `index` of `chain` (`part` its bounds) with `tx`, in chain order, walks it
// (audit::PartWalk with `watcher`) and hands the outcome to `done` as soon as it is known: at
// the part's end or its first failure. The outcome's status is the walk's failure, ScanRow's,
// or the query's or stream's error prefixed "audit: read chain". When `done` returns true (its
// caller is to read the chain again in `tx`), the rest of a part that failed is read without
// being walked, unless `ctx` is cancelled, so that `tx` can go on; otherwise the rest is not
// read and `tx` may be unusable. Returns what `done` returned.
bool ReadPart(const pgdb::Context& ctx, pgdb::Tx& tx, const audit::Signer& signer,
              const audit::Chain& chain, const PartRange& part, size_t index,
              audit::ChainWatcher* watcher, const std::function<bool(audit::PartOutcome)>& done);

}  // namespace av::audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_SPLIT_H_
