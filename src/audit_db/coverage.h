// Proving that a run over all chains read every row: a row that no chain's filter selects
// (an epoch other than 0 and 1, or an epoch-1 row without workspace) would otherwise sit in
// the table unread while the run says "chain ok".
#ifndef AUDIT_VERIFY_AUDIT_DB_COVERAGE_H_
#define AUDIT_VERIFY_AUDIT_DB_COVERAGE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "pgdb/db.h"

namespace av::audit_db {

// The kind of the failure raised when rows lie outside every chain: the log is not intact.
inline const base::ErrorKind kRowsOutsideChains{"rows of action_logs lie outside every chain"};

// The detail of that failure: how many such rows there are, and the first of them in
// written order.
struct OutsideRows {
  int64_t Count = 0;
  std::string RowID;
  std::optional<std::string> Epoch;      // nullopt for a NULL epoch
  std::optional<std::string> Workspace;  // nullopt for a NULL workspace_id
};

// Looks, in `tx`, for rows of action_logs that no chain reads. Succeeds when there is none.
// Fails with kRowsOutsideChains carrying OutsideRows, its text
// "audit: N row(s) lie outside every chain, e.g. row ID (epoch E, workspace W)", or with the
// query's error prefixed "audit: rows outside chains".
base::Status CheckCoverage(const pgdb::Context& ctx, pgdb::Tx& tx);

}  // namespace av::audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_COVERAGE_H_
