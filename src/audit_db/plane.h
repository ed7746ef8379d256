// Which data plane's tables the chain queries read. The plane is chosen by the search path
// of the connection, which a pooler may drop and a role or database default may replace; so
// before a transaction reads a chain, it asks the server which schema "action_logs"
// resolves to on that very connection.
#ifndef AUDIT_VERIFY_AUDIT_DB_PLANE_H_
#define AUDIT_VERIFY_AUDIT_DB_PLANE_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "pgdb/db.h"
#include "pgdb/mode.h"

namespace audit_db {

// The kind of the error raised when action_logs resolves to another plane's schema.
inline const base::ErrorKind kWrongPlane{"action_logs resolves to another data plane"};

// The schema of the sandbox plane.
inline constexpr std::string_view kSandboxSchema = "sandbox";

// Confirms, on `tx`'s connection, that action_logs resolves to the schema of `plane`:
// "sandbox" for the sandbox plane, any schema but "sandbox" for the live plane. Fails with
// kWrongPlane, its text naming the plane and the schema found, or with the client's error
// prefixed "audit: confirm plane" when the question cannot be asked. When no table
// action_logs is visible at all it succeeds, so that the chain query itself reports the
// missing table.
base::Status confirmPlane(const pgdb::Context& ctx, pgdb::Tx& tx, const pgdb::Mode& plane);

// How a transaction sees the data.
struct View {
  // One snapshot for every statement of the transaction (REPEATABLE READ) instead of one per
  // statement.
  bool repeatable_read = false;
  // The id of a snapshot exported by another open transaction, taken over as this one's
  // (requires repeatable_read); empty for the transaction's own.
  std::string snapshot{};
};

// Begins a read-only transaction on one connection of `db`, seeing the data as `view` says,
// and confirms the plane as its first query, so that every statement run in it reads the
// confirmed tables. Fails with confirmPlane's errors, or with the client's error prefixed
// "audit: begin" when the transaction cannot start or take over the snapshot.
base::Result<std::unique_ptr<pgdb::Tx>> beginConfirmed(const pgdb::Context& ctx, pgdb::DB& db,
                                                       const pgdb::Mode& plane,
                                                       const View& view = {});

}  // namespace audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_PLANE_H_
