/*
 * Cuts large workspace chains into parts for several workers and reads one part at a time.
 * SampleSplitter::Cuts asks the planner for a row estimate. It then samples table pages to see
 * where each chain's rows lie in (created_at, id) order, and picks evenly spaced sampled keys as
 * cuts. SplitMarks decides whether a chain may be split at all. PlanParts merges the cuts with a
 * watcher's marks into ordered ranges. ReadPart reads and walks one range inside a savepoint that
 * turns sorting off, and hands the result to a callback.
 */
#include "audit_db/split.h"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "audit_db/chain_query.h"
#include "audit_db/row_estimate.h"
#include "audit_db/savepoint.h"
#include "audit_db/scan_row.h"

namespace av::audit_db {
namespace {

// The rows the sample aims at, and the most it reads whatever the estimate says.
constexpr int64_t kSampleRows = 20000;
constexpr int64_t kSampleLimit = 100000;

// The savepoint scopes SET LOCAL: rolling back to it in kPartSettingsEnd restores enable_sort, and
// the release then drops the savepoint, so later queries in the transaction plan as before.
constexpr std::string_view kPartSettings = "SAVEPOINT part_read; SET LOCAL enable_sort = off";
constexpr std::string_view kPartSettingsEnd =
    "ROLLBACK TO SAVEPOINT part_read; RELEASE SAVEPOINT part_read";

// EXPLAIN only plans the query and fetches no rows; PlanRows reads the estimate for epoch 1 rows
// from the plan text.
constexpr std::string_view kEstimateWorkspaceRows =
    "EXPLAIN SELECT 1 FROM action_logs WHERE epoch = 1";
// Pages chosen at random, their rows of every workspace chain: where each chain's rows lie.
constexpr std::string_view kSampleWorkspaceRows =
    "SELECT workspace_id, created_at, id FROM action_logs TABLESAMPLE SYSTEM ($1) "
    "WHERE epoch = 1 AND workspace_id IS NOT NULL AND created_at IS NOT NULL AND id IS NOT NULL "
    "LIMIT $2";

// Floors a server timestamp to whole microseconds so it can serve as a Bound's CreatedAt.
audit::Time Micros(pgdb::Timestamp t) { return std::chrono::floor<std::chrono::microseconds>(t); }

}  // namespace

base::Result<std::vector<std::vector<Bound>>> SampleSplitter::Cuts(
    const pgdb::Context& ctx, pgdb::Tx& tx, std::span<const audit::Chain> chains, int jobs) {
  // One entry per chain, in the order of `chains`; an entry left empty reads that chain whole.
  std::vector<std::vector<Bound>> cuts(chains.size());
  std::string plan;
  if (auto st = tx.QueryRow(ctx, kEstimateWorkspaceRows)->Scan({&plan}); !st) {
    return base::Fail(st.error());
  }
  // A plan without a readable estimate counts as 0 rows, which leaves every chain whole.
  const int64_t estimate = PlanRows(plan).value_or(0);
  // With kPartRows at 25000, fewer than 50000 estimated rows, or a single job, cuts nothing.
  if (jobs < 2 || estimate < 2 * kPartRows) return cuts;

  // The percent aims the sample at about kSampleRows rows: an estimate of 200000 gives 10 percent.
  const double percent = std::min(100.0, 100.0 * kSampleRows / static_cast<double>(estimate));
  // SYSTEM sampling takes whole pages, so the number of rows returned varies; the LIMIT caps the
  // read at kSampleLimit.
  auto rows = tx.QueryMany(ctx, kSampleWorkspaceRows,
                           {pgdb::Arg(fmt::format("{}", percent)), pgdb::Arg(kSampleLimit)});
  if (!rows) return base::Fail(rows.error());
  std::map<std::string, std::vector<Bound>, std::less<>> sampled;
  int64_t total = 0;
  std::string workspace;
  pgdb::Timestamp at{};
  Bound b;
  while ((*rows)->Next()) {
    // `b` is reused for every row: each Scan overwrites its ID before the copy is stored.
    if (auto st = (*rows)->Scan({&workspace, &at, &b.ID}); !st) return base::Fail(st.error());
    b.CreatedAt = Micros(at);
    sampled[workspace].push_back(b);
    total++;
  }
  (*rows)->Close();
  // Err after Close reports a failure that ended the stream early, which a false Next alone does
  // not show.
  if (auto st = (*rows)->Err(); !st) return base::Fail(st.error());

  for (size_t i = 0; i < chains.size(); i++) {
    // The sample holds only epoch 1 rows, so epoch 0 chains are left whole.
    if (chains[i].Epoch == 0) continue;
    auto it = sampled.find(chains[i].Workspace);
    if (it == sampled.end()) continue;
    std::vector<Bound>& keys = it->second;
    const auto n = static_cast<int64_t>(keys.size());
    // Scales the chain's share of the sample to the estimate: 300 of 20000 sampled rows with an
    // estimate of 2,000,000 gives 30000 rows.
    const int64_t chain_rows = n * estimate / std::max<int64_t>(total, 1);
    // Parts are bounded by the jobs, by one per kPartRows rows, and by the sampled keys: 30000
    // rows gives 1 part, so the chain stays whole, while 100000 rows with 4 jobs gives 4.
    const int64_t parts = std::min<int64_t>({jobs, chain_rows / kPartRows, n});
    if (parts < 2) continue;
    std::sort(keys.begin(), keys.end());
    // Evenly spaced sampled keys: with n = 8 and parts = 4, keys 2, 4 and 6 become the cuts.
    for (int64_t p = 1; p < parts; p++) cuts[i].push_back(keys[p * n / parts]);
  }
  return cuts;
}

std::optional<std::vector<audit::Mark>> SplitMarks(const pgdb::Context& ctx, pgdb::Tx& tx,
                                                   const audit::Chain& chain,
                                                   const audit::ChainWatcher* watcher) {
  // Without a watcher there are no marks to honour, so the chain may be split freely.
  std::optional<std::vector<audit::Mark>> marks = std::vector<audit::Mark>{};
  if (watcher != nullptr) marks = watcher->Marks();
  if (!marks) return std::nullopt;
  // The look runs in a savepoint so that a failed query does not abort the run's transaction.
  auto unplaced = InSavepoint(ctx, tx, "split_look", [&]() -> base::Result<bool> {
    bool found = true;
    if (auto st = tx.QueryRow(ctx, UnplacedRowsQuery(chain), {ChainArg(chain)})->Scan({&found});
        !st) {
      return base::Fail(st.error());
    }
    return found;
  });
  // Both a failed look and found unplaced rows send the chain to be read whole.
  if (!unplaced || *unplaced) return std::nullopt;
  return marks;
}

std::vector<PartRange> PlanParts(std::vector<Bound> cuts, std::span<const audit::Mark> marks) {
  for (const audit::Mark& m : marks) cuts.push_back(Bound{m.CreatedAt, m.ID});
  std::sort(cuts.begin(), cuts.end());
  // Sorting and removing duplicates keeps each place once; k places give k+1 parts, the first open
  // below and the last open above.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<PartRange> parts(cuts.size() + 1);
  for (size_t i = 0; i < cuts.size(); i++) {
    parts[i].To = cuts[i];
    parts[i + 1].From = cuts[i];
    // A part takes a mark's Index only when it begins exactly at that mark's place, including a
    // cut that fell on the same place.
    for (const audit::Mark& m : marks) {
      if (Bound{m.CreatedAt, m.ID} == cuts[i]) parts[i + 1].Mark = m.Index;
    }
  }
  return parts;
}

bool ReadPart(const pgdb::Context& ctx, pgdb::Tx& tx, const audit::Signer& signer,
              const audit::Chain& chain, const PartRange& part, size_t index,
              audit::ChainWatcher* watcher, const std::function<bool(audit::PartOutcome)>& done) {
  audit::PartWalk walk(signer, chain, index, watcher, part.Mark);
  pgdb::Args args{ChainArg(chain)};
  // Each present bound adds its formatted time and then its id, From before To; a missing bound
  // adds nothing.
  for (const std::optional<Bound>& b : {part.From, part.To}) {
    if (!b) continue;
    args.push_back(pgdb::Arg(audit::FormatTime(b->CreatedAt)));
    args.push_back(pgdb::Arg(b->ID));
  }
  // Bounds on (created_at, id) make the planner guess that a scan of the whole table and a
  // sort beat the index that gives the chain order; with every part of a chain doing so, the
  // table would be scanned once per part. Sorting is made a last resort for this query only:
  // the setting ends with the savepoint.
  if (auto st = tx.Exec(ctx, kPartSettings); !st) {
    // Every way out passes through walk.Finish, so `done` always receives exactly one outcome.
    return done(walk.Finish(base::Fail(st.error().Wrap("audit: read chain"))));
  }
  auto rows =
      tx.QueryMany(ctx, ChainPartQuery(chain, part.From.has_value(), part.To.has_value()), args);
  if (!rows) return done(walk.Finish(base::Fail(rows.error().Wrap("audit: read chain"))));
  pgdb::Rows& stream = **rows;  // closed on every way out by its owner
  audit::Row r;
  while (stream.Next()) {
    base::Status st = ScanRow(stream, r);
    if (st) st = walk.Step(r);
    if (!st) {
      // When `done` returns false, the chain will not be read again in `tx`, so the rest of the
      // stream is left unread.
      if (!done(walk.Finish(std::move(st)))) return false;
      // Draining the stream frees `tx` for the settings end and the caller's whole read; a
      // cancelled context stops the drain.
      while (!ctx.Cancelled() && stream.Next()) {}
      (void)tx.Exec(ctx, kPartSettingsEnd);
      return true;
    }
  }
  stream.Close();
  base::Status read = stream.Err();
  // The settings are restored only after a clean read, and a failure to restore them becomes the
  // part's failure.
  if (read) {
    if (auto st = tx.Exec(ctx, kPartSettingsEnd); !st) read = base::Fail(st.error());
  }
  // Both a stream error and a settings-end error get the prefix here.
  if (!read) read = base::Fail(read.error().Wrap("audit: read chain"));
  return done(walk.Finish(std::move(read)));
}

}  // namespace av::audit_db
