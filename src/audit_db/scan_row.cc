#include "audit_db/scan_row.h"

#include <chrono>
#include <optional>
#include <string>

namespace audit_db {

base::Status scanRow(pgdb::Rows& rows, audit::row& out) {
  thread_local std::optional<std::string> before, after, metadata;
  int64_t key_version = 0, canon_version = 0;
  pgdb::Timestamp created_at{};
  auto st = rows.Scan({&out.ID, &out.EntityType, &out.EntityID, &out.Action, &out.Actor,
                       &before, &after, &metadata, &out.Result, &out.Error, &out.PrevHash,
                       &out.Hash, &key_version, &canon_version, &created_at,
                       &out.WorkspaceID});
  if (!st) {
    out = audit::row{};
    return base::Fail(st.error().Wrap("audit: scan"));
  }
  // Assigned in place, so that the row's buffers are reused from one row to the next.
  out.Before.assign(before ? *before : std::string_view());
  out.After.assign(after ? *after : std::string_view());
  out.Metadata.assign(metadata ? *metadata : std::string_view());
  out.KeyVersion = key_version;
  out.CanonVersion = canon_version;
  out.CreatedAt = std::chrono::floor<std::chrono::microseconds>(created_at);
  return base::Ok();
}

}  // namespace audit_db
