/*
 * Copies the chain query's sixteen columns into an audit::Row, turning nullable texts into views
 * and truncating the timestamp to microseconds.
 */
#include "audit_db/scan_row.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace av::audit_db {

base::Status ScanRow(pgdb::Rows& rows, audit::Row& out) {
  std::optional<std::string_view> before, after, metadata;
  int64_t key_version = 0, canon_version = 0;
  pgdb::Timestamp created_at{};
  auto st = rows.Scan({&out.ID, &out.EntityType, &out.EntityID, &out.Action, &out.Actor, &before,
                       &after, &metadata, &out.Result, &out.Error, &out.PrevHash, &out.Hash,
                       &key_version, &canon_version, &created_at, &out.WorkspaceID});
  if (!st) {
    // The row is reset so that no field filled before the failed scan is kept.
    out = audit::Row{};
    return base::Fail(st.error().Wrap("audit: scan"));
  }
  // A NULL column scans as nullopt and becomes an empty view, so NULL and empty text end up the
  // same.
  out.Before = before.value_or(std::string_view());
  out.After = after.value_or(std::string_view());
  out.Metadata = metadata.value_or(std::string_view());
  out.KeyVersion = key_version;
  out.CanonVersion = canon_version;
  out.CreatedAt = std::chrono::floor<std::chrono::microseconds>(created_at);
  return base::Ok();
}

}  // namespace av::audit_db
