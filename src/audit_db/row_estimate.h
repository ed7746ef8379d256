// How many rows a verification is about to read, as the database's planner guesses it: for
// a progress display's estimate of the time left, never for a count that decides anything.
#ifndef AUDIT_VERIFY_AUDIT_DB_ROW_ESTIMATE_H_
#define AUDIT_VERIFY_AUDIT_DB_ROW_ESTIMATE_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "audit/chain.h"
#include "base/error.h"
#include "pgdb/db.h"

namespace av::audit_db {

// The planner's estimate of the rows of `chain`, or of the whole log when `chain` is null:
// the row count on the first line of the plan of a query that reads what the chain query
// reads. Only the plan is asked for (EXPLAIN without ANALYZE), so no row is read. Fails
// with the query's error prefixed "audit: row estimate", or
// "audit: row estimate: no row count in the plan".
base::Result<int64_t> EstimateRows(const pgdb::Context& ctx, pgdb::DB& db,
                                   const audit::Chain* chain);

// The row count on the first line of a plan EXPLAIN wrote, or nullopt when it has none.
std::optional<int64_t> PlanRows(std::string_view plan);

}  // namespace av::audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_ROW_ESTIMATE_H_
