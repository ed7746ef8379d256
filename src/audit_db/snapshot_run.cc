#include "audit_db/snapshot_run.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audit/row.h"
#include "audit_db/coverage.h"
#include "audit_db/incremental.h"
#include "audit_db/plane.h"
#include "audit_db/verify.h"

namespace audit_db {
namespace {

// What the workers share: the chains in listing order, which one is next, each one's
// outcome, and the answer once it is certain.
class Board {
 public:
  Board(std::vector<audit::Chain> chains, const pgdb::Context& ctx)
      : chains_(std::move(chains)), results_(chains_.size()), ctx_(ctx) {}

  const std::vector<audit::Chain>& chains() const { return chains_; }

  // The index of the next chain to verify, or nullopt when there is none or the answer is
  // already certain.
  std::optional<size_t> Take() {
    std::lock_guard lock(mu_);
    if (stopped_ || next_ >= chains_.size()) return std::nullopt;
    return next_++;
  }

  // Records chain `i`'s outcome. When every chain before the first failure has verified,
  // that failure is the answer: the rest is abandoned.
  void Record(size_t i, audit::Outcome o) {
    std::lock_guard lock(mu_);
    results_[i] = std::move(o);
    while (verified_ < results_.size() && results_[verified_] && results_[verified_]->status) {
      verified_++;
    }
    // After a worker's failure, later outcomes may be cancelled queries: they decide nothing.
    if (!decided_ && !worker_error_ && verified_ < results_.size() && results_[verified_]) {
      decided_ = verified_;
      Stop();
    }
  }

  // Records a worker whose transaction could not start: the run cannot be completed.
  void WorkerFailed(base::Error e) {
    std::lock_guard lock(mu_);
    if (!decided_ && !worker_error_) worker_error_ = std::move(e);
    Stop();
  }

  // Records a worker whose transaction could not end after its chains were read. It fails
  // a run whose chains all verified; any chain's failure is reported before it.
  void EndFailed(base::Error e) {
    std::lock_guard lock(mu_);
    if (!end_error_) end_error_ = std::move(e);
  }

  // Counts a worker that has taken over the snapshot or failed to.
  void Started() {
    std::lock_guard lock(mu_);
    started_++;
    started_cv_.notify_all();
  }

  // Waits until `n` workers have counted themselves started.
  void AwaitStarted(int n) {
    std::unique_lock lock(mu_);
    started_cv_.wait(lock, [&] { return started_ >= n; });
  }

  // The answer, once every worker has ended.
  audit::Outcome Answer() {
    std::lock_guard lock(mu_);
    size_t last = decided_ ? *decided_ : results_.size() - 1;
    audit::Report report;
    if (decided_ || (!worker_error_ && verified_ == results_.size())) {
      for (size_t i = 0; i <= last; i++) {
        if (i == 0) {
          report = results_[0]->report;
        } else {
          audit::addChain(report, results_[i]->report);
        }
      }
      if (decided_) return {report, results_[*decided_]->status};
      if (end_error_) return {report, base::Fail(*end_error_)};
      return {report, base::Ok()};
    }
    // A worker failed before the answer was certain; the counts describe what verified.
    if (!worker_error_) return {report, base::Fail("audit: chains left unverified")};
    for (size_t i = 0; i < verified_; i++) {
      if (i == 0) {
        report = results_[0]->report;
      } else {
        audit::addChain(report, results_[i]->report);
      }
    }
    return {report, base::Fail(*worker_error_)};
  }

 private:
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    ctx_.Cancel();
  }

  const std::vector<audit::Chain> chains_;
  std::mutex mu_;
  std::condition_variable started_cv_;
  std::vector<std::optional<audit::Outcome>> results_;
  size_t next_ = 0;
  size_t verified_ = 0;  // leading chains that verified
  std::optional<size_t> decided_;
  std::optional<base::Error> worker_error_;
  std::optional<base::Error> end_error_;
  bool stopped_ = false;
  int started_ = 0;
  pgdb::Context ctx_;
};

// The watcher of `chain`'s walk, or null when the run has no watcher.
audit::ChainWatcher* watch(audit::RunWatcher* watcher, const audit::Chain& chain) {
  return watcher != nullptr ? watcher->Watch(chain) : nullptr;
}

// Verifies chains taken from `board` in `tx` until none is left, each watched by `watcher`.
void Work(const pgdb::Context& ctx, pgdb::Tx& tx, const audit::Signer& signer, Board& board,
          audit::RunWatcher* watcher, Incremental* incremental) {
  while (auto i = board.Take()) {
    const audit::Chain& chain = board.chains()[*i];
    board.Record(*i, verifyChainIn(ctx, tx, signer, chain, watch(watcher, chain), incremental));
  }
}

// Ends a worker's transaction; a commit that fails fails the run.
void End(const pgdb::Context& ctx, pgdb::Tx& tx, Board& board) {
  if (ctx.Cancelled()) {
    (void)tx.Rollback(ctx);
    return;
  }
  if (auto st = tx.Commit(ctx); !st) board.EndFailed(st.error().Wrap("audit: end snapshot"));
}

}  // namespace

audit::Outcome VerifySnapshot(const pgdb::Context& parent, pgdb::DB& db,
                              const audit::Signer& signer, const pgdb::Mode& plane, int jobs,
                              audit::RunWatcher* watcher, std::string* snapshot_at,
                              Incremental* incremental) {
  const pgdb::Context ctx = parent.WithCancel();
  auto lead = beginConfirmed(ctx, db, plane, View{.repeatable_read = true});
  if (!lead) return {audit::Report{.Chains = 1}, std::unexpected(lead.error())};
  pgdb::Tx& tx = **lead;

  std::string snapshot;
  if (jobs > 1) {
    auto st = tx.QueryRow(ctx, "SELECT pg_export_snapshot()")->Scan({&snapshot});
    if (!st) {
      (void)tx.Rollback(ctx);
      return {audit::Report{.Chains = 1}, base::Fail(st.error().Wrap("audit: export snapshot"))};
    }
  }
  if (snapshot_at != nullptr) {
    // The report's time of the snapshot; a run that cannot tell it still verifies.
    pgdb::Timestamp at;
    if (tx.QueryRow(ctx, "SELECT now()")->Scan({&at})) *snapshot_at = audit::formatTime(at);
  }
  auto workspaces = listChains(ctx, tx, incremental != nullptr);
  // Rows that no chain reads fail the run once every chain verified; a query that cannot
  // look for them is a failure of the listing.
  base::Status covered;
  if (workspaces) {
    covered = checkCoverage(ctx, tx);
    if (!covered && !covered.error().Is(kRowsOutsideChains)) {
      workspaces = std::unexpected(covered.error());
    }
  }
  if (!workspaces) {
    // The sequential run reads the pre-tenancy chain before it lists the others, so its
    // failure would be the one reported: read it (in a transaction of its own) to decide.
    (void)tx.Rollback(ctx);
    audit::Outcome pre = VerifyChain(parent, db, signer, audit::PreTenancy, plane,
                                     watch(watcher, audit::PreTenancy), incremental);
    if (!pre.status) return pre;
    return {pre.report, std::unexpected(workspaces.error())};
  }
  if (watcher != nullptr) {
    if (auto listed = watcher->Listed(*workspaces); !listed) {
      // The same order: the pre-tenancy chain, read first by the sequential run, decides
      // before the listing does; it is read from the snapshot.
      audit::Outcome pre = verifyChainIn(ctx, tx, signer, audit::PreTenancy,
                                         watch(watcher, audit::PreTenancy), incremental);
      (void)tx.Rollback(ctx);
      if (!pre.status) return pre;
      return {pre.report, std::move(listed)};
    }
  }
  std::vector<audit::Chain> chains{audit::PreTenancy};
  for (std::string& id : *workspaces) chains.push_back(audit::Chain{1, std::move(id)});

  Board board(std::move(chains), ctx);
  int helpers = std::min<int>(jobs, static_cast<int>(board.chains().size())) - 1;
  std::vector<std::thread> threads;
  for (int w = 0; w < helpers; w++) {
    threads.emplace_back([&] {
      View view{.repeatable_read = true, .snapshot = snapshot};
      auto own = beginConfirmed(ctx, db, plane, view);
      board.Started();
      if (!own) {
        board.WorkerFailed(own.error());
        return;
      }
      Work(ctx, **own, signer, board, watcher, incremental);
      End(ctx, **own, board);
    });
  }
  Work(ctx, tx, signer, board, watcher, incremental);
  // The exported snapshot lives as long as the transaction that exported it: the lead
  // transaction ends only after every helper took the snapshot over or failed to.
  board.AwaitStarted(helpers);
  End(ctx, tx, board);
  for (std::thread& t : threads) t.join();
  audit::Outcome answer = board.Answer();
  if (answer.status && !covered) answer.status = std::move(covered);
  return answer;
}

}  // namespace audit_db
