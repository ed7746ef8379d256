/*
 * Runs EXPLAIN over the chain's filter, or over the whole log when no chain is given, and takes
 * the planner's figure from the first " rows=" in the plan's text.
 */
#include "audit_db/row_estimate.h"

#include <charconv>
#include <string>

#include "audit_db/chain_query.h"

namespace av::audit_db {

base::Result<int64_t> EstimateRows(const pgdb::Context& ctx, pgdb::DB& db,
                                   const audit::Chain* chain) {
  std::string sql = "EXPLAIN SELECT 1 FROM action_logs";
  pgdb::Args args;
  if (chain != nullptr) {
    sql += ChainFilter(*chain);
    args.push_back(ChainArg(*chain));
  }
  std::string plan;
  // EXPLAIN returns one text row per plan line, and only the first is scanned: the top node, whose
  // estimate covers the whole query.
  if (auto st = db.QueryRow(ctx, sql, args)->Scan({&plan}); !st) {
    return base::Fail(st.error().Wrap("audit: row estimate"));
  }
  if (auto rows = PlanRows(plan)) return *rows;
  return base::Fail("audit: row estimate: no row count in the plan");
}

std::optional<int64_t> PlanRows(std::string_view plan) {
  // e.g. "Seq Scan on action_logs  (cost=0.00..35.50 rows=2550 width=4)"
  constexpr std::string_view kRows = " rows=";
  const size_t at = plan.find(kRows);
  int64_t rows = 0;
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = plan.data() + at + kRows.size();
  // Digits are read up to the first non-digit, so the example yields 2550 and stops at the space
  // before width.
  auto [end, ec] = std::from_chars(first, plan.data() + plan.size(), rows);
  if (ec != std::errc() || end == first) return std::nullopt;
  return rows;
}

}  // namespace av::audit_db
