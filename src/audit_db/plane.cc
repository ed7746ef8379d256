#include "audit_db/plane.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/text.h"

namespace audit_db {
namespace {

// The schema of the relation that the unqualified name action_logs denotes under the
// connection's search path; no row when there is none.
constexpr std::string_view kResolvedSchema =
    "SELECT n.nspname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.oid = to_regclass('action_logs')";

}  // namespace

base::Status confirmPlane(const pgdb::Context& ctx, pgdb::Tx& tx, const pgdb::Mode& plane) {
  auto rows = tx.Query(ctx, kResolvedSchema);
  if (!rows) return base::Fail(rows.error().Wrap("audit: confirm plane"));
  std::optional<std::string> schema;
  while ((*rows)->Next()) {
    std::string s;
    if (auto st = (*rows)->Scan({&s}); !st) {
      (*rows)->Close();
      return base::Fail(st.error().Wrap("audit: confirm plane"));
    }
    schema = std::move(s);
  }
  (*rows)->Close();
  if (auto st = (*rows)->Err(); !st) return base::Fail(st.error().Wrap("audit: confirm plane"));
  if (!schema) return base::Ok();

  const bool sandbox = plane == pgdb::ModeSandbox;
  if (sandbox == (*schema == kSandboxSchema)) return base::Ok();
  std::string text =
      sandbox ? fmt::format("data plane sandbox asked for, but action_logs resolves to schema {}",
                            base::Quote(*schema))
              : fmt::format("data plane live asked for, but action_logs resolves to schema {} "
                            "(the sandbox plane's)",
                            base::Quote(*schema));
  return base::Fail(base::Error::WithKind(std::move(text), kWrongPlane));
}

base::Result<std::unique_ptr<pgdb::Tx>> beginConfirmed(const pgdb::Context& ctx, pgdb::DB& db,
                                                       const pgdb::Mode& plane,
                                                       const View& view) {
  // A snapshot id is the server's own text of hex digits and dashes; anything else is not
  // put into a statement.
  if (view.snapshot.find_first_not_of("0123456789ABCDEFabcdef-") != std::string::npos) {
    return base::Fail(fmt::format("audit: begin: snapshot id {} is malformed",
                                  base::Quote(view.snapshot)));
  }
  auto tx = db.Begin(ctx);
  if (!tx) return base::Fail(tx.error().Wrap("audit: begin"));
  std::string setup = view.repeatable_read
                          ? "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"
                          : "SET TRANSACTION READ ONLY";
  if (auto tag = (*tx)->Exec(ctx, setup); !tag) {
    (void)(*tx)->Rollback(ctx);
    return base::Fail(tag.error().Wrap("audit: begin"));
  }
  if (!view.snapshot.empty()) {
    auto tag = (*tx)->Exec(ctx, fmt::format("SET TRANSACTION SNAPSHOT '{}'", view.snapshot));
    if (!tag) {
      (void)(*tx)->Rollback(ctx);
      return base::Fail(tag.error().Wrap("audit: begin"));
    }
  }
  if (auto st = confirmPlane(ctx, **tx, plane); !st) {
    (void)(*tx)->Rollback(ctx);
    return std::unexpected(st.error());
  }
  return std::move(*tx);
}

}  // namespace audit_db
