// Verifying every chain as of one instant: the listing and all chain queries read one
// snapshot of the database, on one connection or spread over several.
#ifndef AUDIT_VERIFY_AUDIT_DB_SNAPSHOT_RUN_H_
#define AUDIT_VERIFY_AUDIT_DB_SNAPSHOT_RUN_H_

#include <optional>
#include <string>

#include "audit/signer.h"
#include "audit/verifier.h"
#include "audit/watcher.h"
#include "audit_db/split.h"
#include "pgdb/db.h"
#include "pgdb/mode.h"

namespace av::audit_db {

class Incremental;

// Verifies the pre-tenancy chain and every workspace chain of `plane` as of one snapshot, on
// up to `run.jobs` connections of `db` at once (jobs >= 1; `db` must be able to hold that many).
// One transaction (REPEATABLE READ, READ ONLY) lists the chains and, with more than one job,
// exports its snapshot; every other worker's transaction takes it over before its first
// chain query, and each confirms the plane first (plane.h).
//
// The outcome equals the sequential Verify's over that snapshot: on success the summed
// report; on failure the first failing chain in listing order, with the report summed up to
// and including it, even when a later chain failed first. Once that failure is certain the
// other workers' queries are cancelled. A worker that cannot start (begin, snapshot, plane)
// fails the run with its error unless an earlier chain's failure was already certain; one
// that cannot end its transaction fails a run whose chains all verified. When the chains
// cannot be listed, the pre-tenancy chain is verified on its own, and its failure, if any, is
// reported before the listing's, as the sequential run would.
//
// The lead transaction also looks for rows that no chain reads (CheckCoverage): when every
// chain verified, such rows fail the run with kRowsOutsideChains; a query that cannot look
// for them fails as the listing does.
//
// `watcher`, when given, is shown the workspaces listed before any workspace chain is read
// and watches every walk, as in the sequential Verify; its failures are the run's and are
// decided in the same order: a failure of the pre-tenancy chain before one of the listing,
// and that before any workspace chain's.
//
// `snapshot_at`, when given, is set to the lead transaction's start time (the server's now()
// in it, UTC, microseconds): the snapshot is taken at that transaction's first query, just
// after, so every row committed before that time is in it. It stays empty when the time
// could not be read.
//
// With `incremental`, every chain it has a head for is taken up there (ContinueChainIn), in
// the run's one snapshot.
//
// With more than one job and a splitter, a workspace chain the splitter cuts is read in
// parts, each by whichever worker takes it, and the parts are stitched (audit::Stitch): the
// outcome is still the sequential one. A chain is read whole instead when its watcher must see
// every row, when it holds a row without a place in the chain's order (created_at or id
// NULL), or when an incremental run takes it up at its head. When the stitch cannot tell the
// whole walk's outcome (rows added or removed before a watcher's mark), the chain is read
// again whole in the snapshot, and that read decides.
//
// With `only`, the run verifies that one chain: no listing, no look for rows outside chains,
// and the watcher's Listed is not called.
struct SnapshotRun {
  int jobs = 1;
  audit::RunWatcher* watcher = nullptr;
  std::string* snapshot_at = nullptr;
  Incremental* incremental = nullptr;
  Splitter* splitter = nullptr;
  std::optional<audit::Chain> only{};
};
audit::Outcome VerifySnapshot(const pgdb::Context& ctx, pgdb::DB& db, const audit::Signer& signer,
                              const pgdb::Mode& plane, const SnapshotRun& run);

}  // namespace av::audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_SNAPSHOT_RUN_H_
