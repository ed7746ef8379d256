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

namespace av::pgdb {

// Reads row `row` of `res` into `dests`, one destination per column. Fails with
// "number of field descriptions must equal number of destinations, got " + the column count
// + " and " + the destination count, or with "can't scan into dest[" + the column index +
// "]: " and the reason, naming the first column that does not convert.
// Text views of values that must be converted to become text (e.g. binary uuids) point into
// `scratch`, which is resized to the number of columns.
base::Status ScanResult(const PGresult* res, int row, std::span<const Dest> dests,
                        std::vector<std::string>& scratch);

// Reads one column's value into `dest`, as ScanResult does for each column: `value` and
// `len` as the server sent them in text (`binary` false) or binary form, `value` null for
// NULL. Fails with "can't scan into dest[" + index + "] (" + name + "): " and the reason.
// A text view of a converted value points into `scratch`.
base::Status ScanColumn(int index, const char* name, Oid type, bool binary, const char* value,
                        int len, const Dest& dest, std::string& scratch);

// The failure of a scan whose destinations do not match the columns one for one.
base::Error ColumnCountError(size_t columns, size_t dests);

// Parses a timestamp in the server's ISO output form, "2025-03-14 10:20:30.123456+01" (the
// fraction and the offset optional; an offset may carry minutes and seconds), into UTC.
// Fractions beyond microseconds are truncated.
base::Result<Timestamp> ParseTimestamp(std::string_view text);

}  // namespace av::pgdb

#endif  // AUDIT_VERIFY_PGDB_SCAN_H_
