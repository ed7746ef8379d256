// Incremental runs on the database road: chains taken up at the heads that an earlier run
// proved, so that a run reads only what was added since, and counts the rest.
#ifndef AUDIT_VERIFY_AUDIT_DB_INCREMENTAL_H_
#define AUDIT_VERIFY_AUDIT_DB_INCREMENTAL_H_

#include <atomic>
#include <optional>

#include "audit/chain.h"
#include "audit/signer.h"
#include "audit/verifier.h"
#include "audit/watcher.h"
#include "base/error.h"
#include "pgdb/db.h"

namespace av::audit_db {

// What an incremental run adds to a run over the database: the trusted heads that chains are
// taken up at, and what the run found, once, of the plan of the query that reads a chain from
// its head. Shared by every worker of a run.
class Incremental {
 public:
  // `heads` must outlive the run.
  explicit Incremental(const audit::HeadSource& heads) : heads_(heads) {}

  // The head to take `chain` up at, or nullopt to read it from its first row.
  std::optional<audit::ChainHead> HeadOf(const audit::Chain& chain) const {
    return heads_.HeadOf(chain);
  }

  // Whether the query that reads a chain from its head sorted the whole chain, in the plan
  // the run looked at (for want of the index on (epoch, workspace_id, created_at, id)).
  bool SortsWholeChain() const { return sorts_whole_chain_; }

  // True for the first caller only, which then looks at the plan and tells what it found.
  bool TakePlanLook() { return !plan_looked_.exchange(true); }
  void SetSortsWholeChain() { sorts_whole_chain_ = true; }

 private:
  const audit::HeadSource& heads_;
  std::atomic<bool> plan_looked_ = false;
  std::atomic<bool> sorts_whole_chain_ = false;
};

// Verifies `chain` from `head` on with the rows `tx` reads, which must see one snapshot
// (REPEATABLE READ), in three steps:
//   1. the chain's rows up to and including the head, in (created_at, id), are counted: they
//      must be head.Rows, or the chain fails at the head with "N rows up to the trusted head,
//      M when it was recorded (T): rows before it were removed or added";
//   2. the rows from the head on are walked (audit::ChainWalk from `head`);
//   3. every other row of the chain must have been among them, or the chain fails at the head
//      with "N rows in the chain, M up to the trusted head and K after it: rows without a
//      place in the chain's order (created_at or id is NULL)"; then the walk ends.
// Other failures as VerifyChainIn's, the count's prefixed "audit: count chain". When
// `incremental` grants the plan look to a workspace chain, the query plan of step 2 is looked
// at first, in a savepoint; a look that fails is not a failure of the chain.
audit::Outcome ContinueChainIn(const pgdb::Context& ctx, pgdb::Tx& tx, const audit::Signer& signer,
                               const audit::Chain& chain, const audit::ChainHead& head,
                               audit::ChainWatcher* watcher, Incremental& incremental);

}  // namespace av::audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_INCREMENTAL_H_
