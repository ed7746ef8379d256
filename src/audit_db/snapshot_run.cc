#include "audit_db/snapshot_run.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audit/row.h"
#include "audit_db/coverage.h"
#include "audit_db/incremental.h"
#include "audit_db/plane.h"
#include "audit_db/savepoint.h"
#include "audit_db/split.h"
#include "audit_db/verify.h"

namespace av::audit_db {
namespace {

// One chain of the run: read whole (no parts), or in parts; its watcher when it was chosen
// before the walk (`watched`).
struct ChainPlan {
  audit::Chain chain;
  std::vector<PartRange> parts{};
  audit::ChainWatcher* watcher = nullptr;
  bool watched = false;
};

// What the workers share: the chains in listing order and their parts, which one is next,
// each one's outcome, and the answer once it is certain.
class Board {
 public:
  // A whole chain (part 0 of a chain without parts) or one part of a chain.
  struct Task {
    size_t chain;
    size_t part;
  };

  Board(std::vector<ChainPlan> plans, const pgdb::Context& ctx)
      : plans_(std::move(plans)), results_(plans_.size()), pieces_(plans_.size()), ctx_(ctx) {
    for (size_t c = 0; c < plans_.size(); c++) {
      pieces_[c].resize(plans_[c].parts.size());
      for (size_t k = 0; k < std::max<size_t>(1, plans_[c].parts.size()); k++) {
        tasks_.push_back({c, k});
      }
    }
  }

  const ChainPlan& plan(size_t c) const { return plans_[c]; }
  size_t tasks() const { return tasks_.size(); }

  // The next task, in chain order and part order, or nullopt when there is none or the answer
  // is already certain. The parts of a chain whose outcome is settled are passed over.
  std::optional<Task> Take() {
    std::lock_guard lock(mu_);
    while (!stopped_ && next_ < tasks_.size()) {
      const Task t = tasks_[next_++];
      if (!results_[t.chain] && !rereading_.contains(t.chain)) return t;
    }
    return std::nullopt;
  }

  // Records part `k` of chain `c`. Once the chain's parts are known up to the first that
  // failed, or all of them, they are stitched into the chain's outcome and recorded. Returns
  // true when the stitch cannot tell it: the caller must then read the chain whole and
  // Record that.
  bool RecordPart(size_t c, size_t k, audit::PartOutcome part) {
    std::lock_guard lock(mu_);
    std::vector<std::optional<audit::PartOutcome>>& pieces = pieces_[c];
    pieces[k] = std::move(part);
    if (results_[c] || rereading_.contains(c)) return false;
    std::vector<audit::PartOutcome> known;
    for (const auto& p : pieces) {
      if (!p) return false;  // an earlier part is still being read
      known.push_back(*p);
      if (!p->status) break;
    }
    std::optional<audit::Outcome> o = audit::Stitch(plans_[c].chain, known, plans_[c].watcher);
    if (!o) {
      rereading_.insert(c);
      return true;
    }
    RecordLocked(c, std::move(*o));
    return false;
  }

  // Records chain `i`'s outcome. When every chain before the first failure has verified,
  // that failure is the answer: the rest is abandoned.
  void Record(size_t i, audit::Outcome o) {
    std::lock_guard lock(mu_);
    RecordLocked(i, std::move(o));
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
          audit::AddChain(report, results_[i]->report);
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
        audit::AddChain(report, results_[i]->report);
      }
    }
    return {report, base::Fail(*worker_error_)};
  }

 private:
  void RecordLocked(size_t i, audit::Outcome o) {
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

  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    ctx_.Cancel();
  }

  const std::vector<ChainPlan> plans_;
  std::vector<Task> tasks_;
  std::mutex mu_;
  std::condition_variable started_cv_;
  std::vector<std::optional<audit::Outcome>> results_;
  // Each split chain's parts read so far, and the chains being read again whole.
  std::vector<std::vector<std::optional<audit::PartOutcome>>> pieces_;
  std::set<size_t> rereading_;
  size_t next_ = 0;      // the next task
  size_t verified_ = 0;  // leading chains that verified
  std::optional<size_t> decided_;
  std::optional<base::Error> worker_error_;
  std::optional<base::Error> end_error_;
  bool stopped_ = false;
  int started_ = 0;
  pgdb::Context ctx_;
};

// The watcher of `chain`'s walk, or null when the run has no watcher.
audit::ChainWatcher* WatcherOf(audit::RunWatcher* watcher, const audit::Chain& chain) {
  return watcher != nullptr ? watcher->Watch(chain) : nullptr;
}

// Verifies chains and parts taken from `board` in `tx` until none is left, each chain
// watched by `watcher`.
void Work(const pgdb::Context& ctx, pgdb::Tx& tx, const audit::Signer& signer, Board& board,
          audit::RunWatcher* watcher, Incremental* incremental) {
  while (auto t = board.Take()) {
    const ChainPlan& plan = board.plan(t->chain);
    audit::ChainWatcher* w = plan.watched ? plan.watcher : WatcherOf(watcher, plan.chain);
    if (plan.parts.empty()) {
      board.Record(t->chain, VerifyChainIn(ctx, tx, signer, plan.chain, w, incremental));
      continue;
    }
    auto record = [&](audit::PartOutcome part) {
      return board.RecordPart(t->chain, t->part, std::move(part));
    };
    if (ReadPart(ctx, tx, signer, plan.chain, plan.parts[t->part], t->part, w, record)) {
      // The stitch could not tell the chain's outcome: the whole chain decides.
      board.Record(t->chain, VerifyChainIn(ctx, tx, signer, plan.chain, w));
    }
  }
}

// Cuts the workspace chains of `plans` that `run`'s splitter finds worth it into parts, with
// `tx` (the run's snapshot); a chain that cannot be split safely stays whole, and so does
// every chain when the splitter fails.
void CutChains(const pgdb::Context& ctx, pgdb::Tx& tx, std::vector<ChainPlan>& plans,
               const SnapshotRun& run) {
  if (run.jobs < 2 || run.splitter == nullptr) return;
  std::vector<audit::Chain> chains;
  for (const ChainPlan& p : plans) chains.push_back(p.chain);
  auto cuts = InSavepoint(ctx, tx, "split_plan",
                          [&] { return run.splitter->Cuts(ctx, tx, chains, run.jobs); });
  if (!cuts || cuts->size() != plans.size()) return;
  for (size_t i = 0; i < plans.size(); i++) {
    ChainPlan& p = plans[i];
    if ((*cuts)[i].empty() || p.chain.Epoch == 0) continue;
    if (run.incremental != nullptr && run.incremental->HeadOf(p.chain)) continue;
    p.watcher = WatcherOf(run.watcher, p.chain);
    p.watched = true;
    auto marks = SplitMarks(ctx, tx, p.chain, p.watcher);
    if (!marks) continue;
    std::vector<PartRange> parts = PlanParts(std::move((*cuts)[i]), *marks);
    if (parts.size() >= 2) p.parts = std::move(parts);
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

// The chains of a run over every chain, as the lead transaction `tx` lists them; or the
// run's outcome when it ends there (`ended`, `tx` rolled back): the chains could not be
// listed, or the watcher failed the listing, and the pre-tenancy chain, which the sequential
// run reads first, was verified to tell whose failure comes first. `covered` is set to the
// look for rows outside every chain.
struct Listing {
  std::vector<ChainPlan> plans;
  audit::Outcome outcome;
  bool ended = false;
};

Listing ListInSnapshot(const pgdb::Context& parent, const pgdb::Context& ctx, pgdb::DB& db,
                       pgdb::Tx& tx, const audit::Signer& signer, const pgdb::Mode& plane,
                       const SnapshotRun& run, base::Status& covered) {
  audit::RunWatcher* const watcher = run.watcher;
  auto workspaces = ListChains(ctx, tx);
  // Rows that no chain reads fail the run once every chain verified; a query that cannot
  // look for them is a failure of the listing.
  if (workspaces) {
    covered = CheckCoverage(ctx, tx);
    if (!covered && !covered.error().Is(kRowsOutsideChains)) {
      workspaces = base::Fail(covered.error());
    }
  }
  Listing out;
  if (!workspaces) {
    // The sequential run reads the pre-tenancy chain before it lists the others, so its
    // failure would be the one reported: read it (in a transaction of its own) to decide.
    (void)tx.Rollback(ctx);
    out.ended = true;
    out.outcome = VerifyChain(parent, db, signer, audit::PreTenancy, plane,
                              WatcherOf(watcher, audit::PreTenancy), run.incremental);
    if (out.outcome.status) out.outcome.status = base::Fail(workspaces.error());
    return out;
  }
  if (watcher != nullptr) {
    if (auto listed = watcher->Listed(*workspaces); !listed) {
      // The same order: the pre-tenancy chain, read first by the sequential run, decides
      // before the listing does; it is read from the snapshot.
      out.ended = true;
      out.outcome = VerifyChainIn(ctx, tx, signer, audit::PreTenancy,
                                  WatcherOf(watcher, audit::PreTenancy), run.incremental);
      (void)tx.Rollback(ctx);
      if (out.outcome.status) out.outcome.status = std::move(listed);
      return out;
    }
  }
  out.plans.push_back({audit::PreTenancy});
  for (std::string& id : *workspaces) out.plans.push_back({audit::Chain{1, std::move(id)}});
  return out;
}

}  // namespace

audit::Outcome VerifySnapshot(const pgdb::Context& parent, pgdb::DB& db,
                              const audit::Signer& signer, const pgdb::Mode& plane,
                              const SnapshotRun& run) {
  const int jobs = run.jobs;
  audit::RunWatcher* const watcher = run.watcher;
  Incremental* const incremental = run.incremental;
  const pgdb::Context ctx = parent.WithCancel();
  auto lead = BeginConfirmed(ctx, db, plane, View{.repeatable_read = true});
  if (!lead) return {audit::Report{.Chains = 1}, base::Fail(lead.error())};
  pgdb::Tx& tx = **lead;

  std::string snapshot;
  if (jobs > 1) {
    auto st = tx.QueryRow(ctx, "SELECT pg_export_snapshot()")->Scan({&snapshot});
    if (!st) {
      (void)tx.Rollback(ctx);
      return {audit::Report{.Chains = 1}, base::Fail(st.error().Wrap("audit: export snapshot"))};
    }
  }
  if (run.snapshot_at != nullptr) {
    // The report's time of the snapshot; a run that cannot tell it still verifies.
    pgdb::Timestamp at;
    if (tx.QueryRow(ctx, "SELECT now()")->Scan({&at})) *run.snapshot_at = audit::FormatTime(at);
  }
  std::vector<ChainPlan> plans;
  base::Status covered;
  if (run.only) {
    plans.push_back({*run.only});
  } else if (auto listed = ListInSnapshot(parent, ctx, db, tx, signer, plane, run, covered);
             listed.ended) {
    return std::move(listed.outcome);
  } else {
    plans = std::move(listed.plans);
  }
  CutChains(ctx, tx, plans, run);

  Board board(std::move(plans), ctx);
  int helpers = std::min<int>(jobs, static_cast<int>(board.tasks())) - 1;
  std::vector<std::thread> threads;
  for (int w = 0; w < helpers; w++) {
    threads.emplace_back([&] {
      View view{.repeatable_read = true, .snapshot = snapshot};
      auto own = BeginConfirmed(ctx, db, plane, view);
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

}  // namespace av::audit_db
