/*
 * Runs the one outside-chain query in the caller's transaction and turns its row, if there is one,
 * into a failure that carries the count and the first such row.
 */
#include "audit_db/coverage.h"

#include <fmt/format.h>

#include "audit_db/chain_query.h"
#include "base/text.h"

namespace av::audit_db {

base::Status CheckCoverage(const pgdb::Context& ctx, pgdb::Tx& tx) {
  OutsideRows found;
  auto st = tx.QueryRow(ctx, kFindRowsOutsideChains)
                ->Scan({&found.Count, &found.RowID, &found.Epoch, &found.Workspace});
  if (!st) {
    // The query returns no row when every row lies in a chain, so kNoRows is the success case.
    if (st.error().Is(pgdb::kNoRows)) return base::Ok();
    return base::Fail(st.error().Wrap("audit: rows outside chains"));
  }
  // A NULL epoch or workspace is printed as the bare word NULL.
  std::string text =
      fmt::format("audit: {} row(s) lie outside every chain, e.g. row {} (epoch {}, workspace {})",
                  found.Count, base::Quote(found.RowID), found.Epoch ? *found.Epoch : "NULL",
                  found.Workspace ? base::Quote(*found.Workspace) : "NULL");
  return base::Fail(
      base::Error::WithDetail(std::move(text), std::move(found)).AddKind(kRowsOutsideChains));
}

}  // namespace av::audit_db
