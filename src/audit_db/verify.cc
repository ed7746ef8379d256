/*
 * Reads chains from the database and feeds their rows to the audit core. Each chain's rows stream
 * through FeedRows into an audit::ChainWalk, inside a transaction that BeginConfirmed opens after
 * confirming the plane. VerifyChain wraps VerifyChainIn, or ContinueChainIn for an incremental
 * head, with that begin and EndTx. Verify verifies the pre-tenancy chain, lists the workspace
 * chains and checks coverage in one transaction, then verifies each workspace chain in turn,
 * summing the reports and stopping at the first failure.
 */
#include "audit_db/verify.h"

#include <memory>
#include <optional>

#include "audit_db/chain_query.h"
#include "audit_db/coverage.h"
#include "audit_db/incremental.h"
#include "audit_db/plane.h"
#include "audit_db/scan_row.h"

namespace av::audit_db {
namespace {

// Ends a read-only transaction after `status`: committed when everything before succeeded,
// so that a connection lost at the very end still fails the run; rolled back otherwise,
// keeping the earlier failure.
base::Status EndTx(const pgdb::Context& ctx, pgdb::Tx& tx, base::Status status,
                   std::string_view prefix) {
  // The rollback's own error is dropped, so the caller sees the earlier failure.
  if (!status) {
    (void)tx.Rollback(ctx);
    return status;
  }
  if (auto st = tx.Commit(ctx); !st) return base::Fail(st.error().Wrap(prefix));
  return base::Ok();
}

}  // namespace

base::Status FeedRows(const pgdb::Context& ctx, pgdb::Tx& tx, std::string_view sql,
                      const pgdb::Args& args, audit::ChainWalk& walk) {
  auto rows = tx.QueryMany(ctx, sql, args);
  if (!rows) return base::Fail(rows.error().Wrap("audit: read chain"));
  pgdb::Rows& stream = **rows;  // closed on every way out by its owner
  audit::Row r;
  while (stream.Next()) {
    // ScanRow and walk failures return unprefixed; the stream is left to its owner to close.
    if (auto st = ScanRow(stream, r); !st) return st;
    if (auto st = walk.Step(r); !st) return st;
  }
  stream.Close();
  if (auto st = stream.Err(); !st) return base::Fail(st.error().Wrap("audit: read chain"));
  return base::Ok();
}

audit::Outcome VerifyChainIn(const pgdb::Context& ctx, pgdb::Tx& tx, const audit::Signer& signer,
                             const audit::Chain& chain, audit::ChainWatcher* watcher,
                             Incremental* incremental) {
  if (incremental != nullptr) {
    // Only chains the incremental run has a head for are taken up there; every other chain is
    // walked from its first row.
    if (auto head = incremental->HeadOf(chain)) {
      return ContinueChainIn(ctx, tx, signer, chain, *head, watcher, *incremental);
    }
  }
  audit::ChainWalk walk(signer, chain, watcher);
  if (auto st = FeedRows(ctx, tx, ChainQuery(chain), {ChainArg(chain)}, walk); !st) {
    // A read failure keeps the report counted so far and skips End.
    return {walk.report(), st};
  }
  // After a complete read, End decides the outcome.
  return {walk.report(), walk.End()};
}

base::Result<std::vector<std::string>> ListChains(const pgdb::Context& ctx, pgdb::Tx& tx,
                                                  ListWay way) {
  if (way == ListWay::kChoose) {
    // kChoose costs one extra query, and that query's failure fails the listing.
    auto indexed = HasChainIndex(ctx, tx);
    if (!indexed) return base::Fail(indexed.error().Wrap("audit: list chains"));
    way = *indexed ? ListWay::kSkipping : ListWay::kDistinct;
  }
  auto rows = tx.Query(ctx, way == ListWay::kSkipping ? kListChainsSkipping : kListChains);
  if (!rows) return base::Fail(rows.error().Wrap("audit: list chains"));
  pgdb::Rows& stream = **rows;
  std::vector<std::string> workspaces;
  std::string id;
  while (stream.Next()) {
    // Scan and streaming errors return unprefixed, unlike the query's own failure.
    if (auto st = stream.Scan({&id}); !st) {
      stream.Close();
      return base::Fail(st.error());
    }
    workspaces.push_back(id);
  }
  stream.Close();
  if (auto st = stream.Err(); !st) return base::Fail(st.error());
  return workspaces;
}

base::Result<bool> HasChainIndex(const pgdb::Context& ctx, pgdb::Tx& tx) {
  bool indexed = false;
  // The Scan of QueryRow reports the query's failure as well as its own.
  if (auto st = tx.QueryRow(ctx, kHasChainIndex)->Scan({&indexed}); !st) {
    return base::Fail(st.error());
  }
  return indexed;
}

audit::Outcome VerifyChain(const pgdb::Context& ctx, pgdb::DB& db, const audit::Signer& signer,
                           const audit::Chain& chain, const pgdb::Mode& plane,
                           audit::ChainWatcher* watcher, Incremental* incremental) {
  // A chain taken up at its head is counted and read in one snapshot.
  const std::optional<audit::ChainHead> head =
      incremental != nullptr ? incremental->HeadOf(chain) : std::nullopt;
  // Only a chain taken up at its head needs REPEATABLE READ, so that the head and the rows after
  // it come from one snapshot; a full read is a single statement.
  auto tx = BeginConfirmed(ctx, db, plane, View{.repeatable_read = head.has_value()});
  // A chain that cannot begin still counts as one chain in the report.
  if (!tx) return {audit::Report{.Chains = 1}, base::Fail(tx.error())};
  audit::Outcome o = head ? ContinueChainIn(ctx, **tx, signer, chain, *head, watcher, *incremental)
                          : VerifyChainIn(ctx, **tx, signer, chain, watcher);
  // A commit failure still fails a chain that verified.
  o.status = EndTx(ctx, **tx, std::move(o.status), "audit: read chain");
  return o;
}

audit::Outcome Verify(const pgdb::Context& ctx, pgdb::DB& db, const audit::Signer& signer,
                      const pgdb::Mode& plane, audit::RunWatcher* watcher,
                      Incremental* incremental) {
  auto watch = [&](const audit::Chain& chain) {
    return watcher != nullptr ? watcher->Watch(chain) : nullptr;
  };
  audit::Outcome pre =
      VerifyChain(ctx, db, signer, audit::PreTenancy, plane, watch(audit::PreTenancy), incremental);
  // A failure of the pre-tenancy chain ends the run before the listing.
  if (!pre.status) return pre;
  audit::Report running = pre.report;

  // The listing, and in the same transaction the look for rows that no chain reads; a
  // failure of the chains themselves is reported before such rows.
  base::Result<std::vector<std::string>> workspaces;
  base::Status covered;
  {
    auto tx = BeginConfirmed(ctx, db, plane);
    if (!tx) return {running, base::Fail(tx.error())};
    workspaces = ListChains(ctx, **tx);
    base::Status listed = workspaces ? base::Ok() : base::Fail(workspaces.error());
    if (listed) {
      covered = CheckCoverage(ctx, **tx);
      // Coverage failures other than kRowsOutsideChains fail like the listing; rows outside chains
      // stay in `covered` and are reported only after every chain has verified.
      if (!covered && !covered.error().Is(kRowsOutsideChains)) listed = covered;
    }
    // After a failed listing the rollback keeps that failure; otherwise a commit failure ends the
    // run.
    if (auto st = EndTx(ctx, **tx, std::move(listed), "audit: list chains"); !st) {
      return {running, st};
    }
  }

  if (watcher != nullptr) {
    if (auto st = watcher->Listed(*workspaces); !st) return {running, st};
  }

  for (const std::string& id : *workspaces) {
    // Listed workspace chains are epoch 1.
    const audit::Chain chain{1, id};
    audit::Outcome o = VerifyChain(ctx, db, signer, chain, plane, watch(chain), incremental);
    // The failing chain's counts are added before returning, so the report includes them.
    audit::AddChain(running, o.report);
    if (!o.status) return {running, o.status};
  }
  // `covered` is either Ok or kRowsOutsideChains here, and the latter fails the run only now that
  // every chain has verified.
  return {running, covered};
}

}  // namespace av::audit_db
