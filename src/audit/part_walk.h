// Walking one workspace chain in parts: consecutive ranges of the chain's order, each walked
// on a thread of its own, then stitched into exactly the outcome that one walk over the whole
// chain would have had (the same verdict, failing row, index, reason and counts).
#ifndef AUDIT_VERIFY_AUDIT_PART_WALK_H_
#define AUDIT_VERIFY_AUDIT_PART_WALK_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audit/chain.h"
#include "audit/row.h"
#include "audit/signer.h"
#include "audit/verifier.h"
#include "audit/watcher.h"
#include "base/error.h"

namespace av::audit {

// A copy of a row that owns its texts, kept after the storage it was read from is gone.
class KeptRow {
 public:
  KeptRow() = default;
  KeptRow(const KeptRow& other) { *this = other; }
  KeptRow& operator=(const KeptRow& other);

  // Copies `r`, reusing this copy's storage.
  void Keep(const Row& r);

  // Whether a row was kept.
  bool has_value() const { return kept_; }

  // The row kept; its texts live as long as this copy, until the next Keep.
  const Row& get() const { return view_; }

 private:
  bool kept_ = false;
  std::string texts_[13];
  Row view_;
};

// What the walk of one part leaves for the stitch.
struct PartOutcome {
  Report report;        // the part's counts, a failing row included; Chains 1 for part 0 only
  base::Status status;  // the walk's failure (a ChainError whose index counts from the part's
                        // first row) or what stopped the part's rows from being read
  int64_t rows = 0;     // rows walked
  KeptRow first;        // the part's first row, and its last; both unset for an empty part
  KeptRow last;
  // The index a watcher's Mark expects the part's first row at, when the part begins at one.
  std::optional<int64_t> mark;
};

// The walk of one part of a workspace chain. Part 0 begins at the chain's first row and is
// walked exactly as the whole chain's walk begins, showing `watcher` every row; a later part
// (ChainWalk::LaterPart) shows it none and counts its rows with ChainWatcher::Counted.
class PartWalk {
 public:
  // A walk over part `index` of `chain`; `mark` as PartOutcome's. The signer, chain and
  // watcher must outlive the walk.
  PartWalk(const Signer& signer, const Chain& chain, size_t index, ChainWatcher* watcher,
           std::optional<int64_t> mark = std::nullopt);
  ~PartWalk();

  // Checks one row of the part, in chain order; the failure is the walk's.
  base::Status Step(const Row& r);

  // The part's outcome once its rows ran out (`status` ok) or `status` stopped them; a
  // failure of Step is kept over `status`.
  PartOutcome Finish(base::Status status);

 private:
  class Counter;

  std::unique_ptr<Counter> counter_;
  ChainWalk walk_;
  PartOutcome out_;
};

// The outcome of the walk of the whole chain, from the outcomes of its parts in chain order:
// all of them, or those up to and including one that failed. The parts are joined in order:
// each later part's first row must link to the last row of the parts before (its prev_hash
// equal to that row's hash, or empty at the chain's start), else the chain breaks there;
// failures are placed at their index in the whole chain; `watcher` is shown the rows a split
// walk shows it (ChainWatcher) and, when every part verified, the end.
//
// Returns nullopt when the parts cannot say what the whole walk would: a part that begins at
// a watcher's mark but not at the index the mark expects, or that is empty. The chain must
// then be walked whole; a sound chain never leads here.
std::optional<Outcome> Stitch(const Chain& chain, std::span<const PartOutcome> parts,
                              ChainWatcher* watcher);

}  // namespace av::audit

#endif  // AUDIT_VERIFY_AUDIT_PART_WALK_H_
