// Reading one row of the chain query into the audit core's row.
#ifndef AUDIT_VERIFY_AUDIT_DB_SCAN_ROW_H_
#define AUDIT_VERIFY_AUDIT_DB_SCAN_ROW_H_

#include "audit/row.h"
#include "base/error.h"
#include "pgdb/db.h"

namespace av::audit_db {

// Reads the current row of the chain query (sixteen columns, in the query's order) into
// `out`, whose texts then view the stream's current row: valid until the stream moves on.
// Fails with the client's scan error prefixed "audit: scan" and leaves `out` empty.
base::Status ScanRow(pgdb::Rows& rows, audit::Row& out);

}  // namespace av::audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_SCAN_ROW_H_
