// Running a step of a transaction that may fail without ending the transaction.
#ifndef AUDIT_VERIFY_AUDIT_DB_SAVEPOINT_H_
#define AUDIT_VERIFY_AUDIT_DB_SAVEPOINT_H_

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pgdb/db.h"

namespace av::audit_db {

// Runs `step` (returning a base::Result or base::Status) inside savepoint `name` of `tx`:
// released when the step succeeds, rolled back to when it fails, so that `tx` goes on either
// way. Returns the step's result, or the error of a savepoint statement that failed.
template <class F>
auto InSavepoint(const pgdb::Context& ctx, pgdb::Tx& tx, std::string_view name, F step)
    -> decltype(step()) {
  if (auto st = tx.Exec(ctx, fmt::format("SAVEPOINT {}", name)); !st) {
    return base::Fail(st.error());
  }
  auto result = step();
  const std::string end =
      result ? fmt::format("RELEASE SAVEPOINT {}", name)
             : fmt::format("ROLLBACK TO SAVEPOINT {}; RELEASE SAVEPOINT {}", name, name);
  if (auto st = tx.Exec(ctx, end); !st && result) return base::Fail(st.error());
  return result;
}

}  // namespace av::audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_SAVEPOINT_H_
