#include "audit_db/incremental.h"

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "audit/row.h"
#include "audit_db/chain_query.h"
#include "audit_db/verify.h"

namespace av::audit_db {
namespace {

// Whether the plan of `sql` with `args` sorts rows even with sorting made the planner's last
// resort: then no index gives the rows of a chain in order, and every chain taken up at its
// head is sorted whole. The look runs inside a savepoint, so that the setting, and the
// transaction itself should EXPLAIN fail, are as they were afterwards; a look that fails
// tells nothing (nullopt) and costs the run nothing.
std::optional<bool> PlanSorts(const pgdb::Context& ctx, pgdb::Tx& tx, const std::string& sql,
                              const pgdb::Args& args) {
  if (!tx.Exec(ctx, "SAVEPOINT plan_look; SET LOCAL enable_sort = off")) return std::nullopt;
  // The plan as JSON: a sort node is named exactly so, apart from an incremental sort, which
  // only orders rows that the index already grouped.
  std::optional<bool> sorts;
  if (auto rows = tx.Query(ctx, "EXPLAIN (FORMAT JSON) " + sql, args)) {
    pgdb::Rows& stream = **rows;
    bool sort_node = false;
    std::string_view plan;
    while (stream.Next() && stream.Scan({&plan})) {
      sort_node = sort_node || plan.find("\"Node Type\": \"Sort\"") != std::string_view::npos;
    }
    stream.Close();
    if (stream.Err()) sorts = sort_node;
  }
  if (!tx.Exec(ctx, "ROLLBACK TO SAVEPOINT plan_look; RELEASE SAVEPOINT plan_look")) {
    return std::nullopt;
  }
  return sorts;
}

// A failure of the chain at its trusted head.
base::Status AtHead(const audit::Chain& chain, const audit::ChainHead& head, std::string reason) {
  return base::Fail(
      audit::ChainFailure({chain.String(), head.ID, head.Rows - 1, std::move(reason)}));
}

}  // namespace

audit::Outcome ContinueChainIn(const pgdb::Context& ctx, pgdb::Tx& tx, const audit::Signer& signer,
                               const audit::Chain& chain, const audit::ChainHead& head,
                               audit::ChainWatcher* watcher, Incremental& incremental) {
  audit::ChainWalk walk(signer, chain, head, watcher);
  const pgdb::Args args{ChainArg(chain), pgdb::Arg(audit::FormatTime(head.CreatedAt)),
                        pgdb::Arg(head.ID)};

  // 1. The rows up to the head are still the ones that were proved, by number.
  int64_t up_to_head = 0;
  int64_t in_chain = 0;
  if (auto st = tx.QueryRow(ctx, CountChainQuery(chain), args)->Scan({&up_to_head, &in_chain});
      !st) {
    return {walk.report(), base::Fail(st.error().Wrap("audit: count chain"))};
  }
  if (up_to_head != head.Rows) {
    return {walk.report(),
            AtHead(chain, head,
                   fmt::format("{} rows up to the trusted head, {} when it was recorded ({}): rows "
                               "before it were removed or added",
                               up_to_head, head.Rows, head.RecordedAt))};
  }

  // 2. The head and every row after it, walked.
  const std::string from_head = ChainFromHeadQuery(chain);
  // The pre-tenancy chain's rows are every epoch-0 row, whatever their workspace: no index
  // on (epoch, workspace_id, ...) gives them in order, and its plan says nothing of the index.
  if (chain.Epoch != 0 && incremental.TakePlanLook() &&
      PlanSorts(ctx, tx, from_head, args).value_or(false)) {
    incremental.SetSortsWholeChain();
  }
  if (auto st = FeedRows(ctx, tx, from_head, args, walk); !st) return {walk.report(), st};

  // 3. No row of the chain escaped both the count and the walk.
  const int64_t after_head = walk.report().NewRows;
  if (up_to_head + after_head != in_chain) {
    return {walk.report(),
            AtHead(chain, head,
                   fmt::format("{} rows in the chain, {} up to the trusted head and {} after it: "
                               "rows without a place in the chain's order (created_at or id is "
                               "NULL)",
                               in_chain, up_to_head, after_head))};
  }
  return {walk.report(), walk.End()};
}

}  // namespace av::audit_db
