// Which data plane's tables the chain queries read. The search path of a connection is not
// the verifier's to trust: a pooler may drop it, a role or database default may replace it,
// a schema named after the role or a temporary table left on a pooled session may come
// first. So every transaction that reads the log pins the plane's search path, with pg_temp
// named last, and every session setting that changes what its reads return; then it asks
// the server which relation "action_logs" resolves to on that very connection.
#ifndef AUDIT_VERIFY_AUDIT_DB_PLANE_H_
#define AUDIT_VERIFY_AUDIT_DB_PLANE_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "pgdb/db.h"
#include "pgdb/mode.h"

namespace av::audit_db {

// The kind of the error raised when action_logs resolves to another relation than the
// plane's table: another schema, a temporary table, or a relation that is not a table.
inline const base::ErrorKind kWrongPlane{"action_logs resolves to another data plane"};

// The kind of the error raised when row-level security would filter what the verifying
// role reads of action_logs.
inline const base::ErrorKind kRowSecurity{"row-level security applies to action_logs"};

// The schema of the sandbox plane.
inline constexpr std::string_view kSandboxSchema = "sandbox";

// The schema of the live plane.
inline constexpr std::string_view kLiveSchema = "public";

// The statements that pin, for the rest of a transaction (SET LOCAL), the search path of
// `plane` ("public, pg_temp" or "sandbox, public, pg_temp") and every session setting that
// changes the text of a column the run reads or the rows it sees: client_encoding UTF8,
// DateStyle ISO, TimeZone UTC, IntervalStyle, extra_float_digits, standard_conforming_strings,
// transform_null_equals off, and row_security off (a policy that would hide rows makes the
// read fail instead). One text of statements separated by semicolons.
std::string PinSettings(const pgdb::Mode& plane);

// Confirms, on `tx`'s connection, that action_logs resolves to the table of `plane`: an
// ordinary or partitioned table in schema "public" for the live plane, "sandbox" for the
// sandbox plane, and that no row-level security policy applies to the role reading it.
// Fails with kWrongPlane, its text naming the plane and what was found; with kRowSecurity,
// its text naming the role and how to run as one that reads every row; or with the client's
// error prefixed "audit: confirm plane" when the question cannot be asked. When no relation
// action_logs is visible at all it succeeds, so that the chain query itself reports the
// missing table.
base::Status ConfirmPlane(const pgdb::Context& ctx, pgdb::Tx& tx, const pgdb::Mode& plane);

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
// pins the plane's settings (PinSettings) in the same round trip, and confirms the plane as
// its first query, so that every statement run in it reads the confirmed table. Fails with
// ConfirmPlane's errors, or with the client's error prefixed "audit: begin" when the
// transaction cannot start or take over the snapshot.
base::Result<std::unique_ptr<pgdb::Tx>> BeginConfirmed(const pgdb::Context& ctx, pgdb::DB& db,
                                                       const pgdb::Mode& plane,
                                                       const View& view = {});

}  // namespace av::audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_PLANE_H_
