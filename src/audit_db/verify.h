// Verifying the audit log in the database: runs the chain queries and feeds their rows, one
// at a time as they arrive, to the audit core's chain walk.
//
// Every statement that reads action_logs runs inside a read-only transaction whose first
// query confirms which schema action_logs resolves to (plane.h). A transaction keeps one
// server connection even behind a pooler in transaction mode, so the confirmation holds for
// the very connection that reads the rows.
#ifndef AUDIT_VERIFY_AUDIT_DB_VERIFY_H_
#define AUDIT_VERIFY_AUDIT_DB_VERIFY_H_

#include <string>
#include <string_view>
#include <vector>

#include "audit/chain.h"
#include "audit/signer.h"
#include "audit/verifier.h"
#include "audit/watcher.h"
#include "base/error.h"
#include "pgdb/db.h"
#include "pgdb/mode.h"

namespace av::audit_db {

class Incremental;

// Verifies one chain of `plane` in a transaction of its own. The failure is the walk's
// ChainError (report holding the counts up to and including the failing row), a failure of
// BeginConfirmed (a kWrongPlane error among them), the query's, stream's or commit's error
// prefixed "audit: read chain", or ScanRow's error for a row that could not be read.
// `watcher`, when given, watches the walk (audit::ChainWalk), and its failures are the walk's.
// With `incremental`, a chain it has a head for is taken up there (ContinueChainIn) in a
// REPEATABLE READ transaction.
audit::Outcome VerifyChain(const pgdb::Context& ctx, pgdb::DB& db, const audit::Signer& signer,
                           const audit::Chain& chain, const pgdb::Mode& plane,
                           audit::ChainWatcher* watcher = nullptr,
                           Incremental* incremental = nullptr);

// Verifies the pre-tenancy chain, then every workspace chain in workspace order, stopping at
// the first failure; each chain and the listing read in a transaction of their own. The
// listing's transaction also looks for rows that no chain reads (CheckCoverage); when the
// chains verified, such rows fail the run with kRowsOutsideChains. The report sums the
// chains read; the failure is VerifyChain's, ListChains' or CheckCoverage's. `watcher`, when
// given, is shown the workspaces listed before any of them is read, and watches every walk;
// its failures are the run's. `incremental` as VerifyChain's.
audit::Outcome Verify(const pgdb::Context& ctx, pgdb::DB& db, const audit::Signer& signer,
                      const pgdb::Mode& plane, audit::RunWatcher* watcher = nullptr,
                      Incremental* incremental = nullptr);

// Verifies one chain with the rows that `tx` reads, from its first row, or from its head when
// `incremental` has one for it (ContinueChainIn; `tx` must then see one snapshot); the plane
// is the caller's to confirm. Failures as VerifyChain's, but for the transaction's own.
audit::Outcome VerifyChainIn(const pgdb::Context& ctx, pgdb::Tx& tx, const audit::Signer& signer,
                             const audit::Chain& chain, audit::ChainWatcher* watcher = nullptr,
                             Incremental* incremental = nullptr);

// Runs `sql` with `args` in `tx` and feeds each row it returns to `walk`, stopping at the
// walk's first failure. Fails with the walk's failure, ScanRow's, or the query's or stream's
// error prefixed "audit: read chain". The walk is not ended.
base::Status FeedRows(const pgdb::Context& ctx, pgdb::Tx& tx, std::string_view sql,
                      const pgdb::Args& args, audit::ChainWalk& walk);

// How ListChains finds the list: by kListChainsSkipping where HasChainIndex finds its index
// and by kListChains elsewhere, or always by the one or the other.
enum class ListWay { kChoose, kDistinct, kSkipping };

// The workspaces that have a chain, in order, as `tx` reads them. Fails with the query's
// error (the index look's included) prefixed "audit: list chains", or with the client's error
// reading a row. Both ways give the same list.
base::Result<std::vector<std::string>> ListChains(const pgdb::Context& ctx, pgdb::Tx& tx,
                                                  ListWay way = ListWay::kChoose);

// Whether `tx` finds the index on action_logs that kListChainsSkipping probes (see
// kHasChainIndex). Fails with the query's error.
base::Result<bool> HasChainIndex(const pgdb::Context& ctx, pgdb::Tx& tx);

}  // namespace av::audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_VERIFY_H_
