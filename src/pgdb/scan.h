// Conversion of result columns, as the server sent them, into Scan destinations.
#ifndef AUDIT_VERIFY_PGDB_SCAN_H_
#define AUDIT_VERIFY_PGDB_SCAN_H_

#include <libpq-fe.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pgdb/db.h"

namespace pgdb {

// Reads row `row` of `res` into `dests`, one destination per column. Fails with
// "number of field descriptions must equal number of destinations, got " + the column count
// + " and " + the destination count, or with "can't scan into dest[" + the column index +
// "]: " and the reason, naming the first column that does not convert.
// Text views of values that must be converted to become text (e.g. binary uuids) point into
// `scratch`, which is resized to the number of columns.
base::Status ScanResult(const PGresult* res, int row, std::span<const Dest> dests,
                        std::vector<std::string>& scratch);

// Parses a timestamp in the server's ISO output form, "2025-03-14 10:20:30.123456+01" (the
// fraction and the offset optional; an offset may carry minutes and seconds), into UTC.
// Fractions beyond microseconds are truncated.
base::Result<Timestamp> ParseTimestamp(std::string_view text);

}  // namespace pgdb

#endif  // AUDIT_VERIFY_PGDB_SCAN_H_
