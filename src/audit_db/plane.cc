#include "audit_db/plane.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/text.h"

namespace av::audit_db {
namespace {

// What the unqualified name action_logs denotes under the transaction's search path: its
// schema, its kind and persistence (pg_class's letters), whether row-level security
// filters it for the role reading it, and that role. No row when no relation is visible.
constexpr std::string_view kResolvedRelation =
    "SELECT n.nspname::text, c.relkind::text, c.relpersistence::text, "
    "pg_catalog.row_security_active(c.oid), current_user::text "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.oid = pg_catalog.to_regclass('action_logs')";

// What action_logs resolved to.
struct Resolved {
  std::string schema;
  std::string kind;         // pg_class.relkind
  std::string persistence;  // pg_class.relpersistence
  bool row_security = false;
  std::string role;
};

// The name of a relation kind that is not a table.
std::string_view KindName(std::string_view kind) {
  if (kind == "v") return "a view";
  if (kind == "m") return "a materialized view";
  if (kind == "f") return "a foreign table";
  if (kind == "S") return "a sequence";
  if (kind == "c") return "a composite type";
  if (kind == "i" || kind == "I") return "an index";
  return "not a table";
}

// The refusal of a relation that is not the plane's table, or no error.
std::optional<std::string> Mismatch(const Resolved& r, const pgdb::Mode& plane) {
  const bool sandbox = plane == pgdb::ModeSandbox;
  const std::string_view want = sandbox ? kSandboxSchema : kLiveSchema;
  if (r.persistence == "t") {
    return fmt::format(
        "data plane {} asked for, but action_logs resolves to schema {} (a temporary table)",
        plane.String(), base::Quote(r.schema));
  }
  if (r.schema != want) {
    if (sandbox) {
      return fmt::format("data plane sandbox asked for, but action_logs resolves to schema {}",
                         base::Quote(r.schema));
    }
    if (r.schema == kSandboxSchema) {
      return fmt::format(
          "data plane live asked for, but action_logs resolves to schema {} (the sandbox "
          "plane's)",
          base::Quote(r.schema));
    }
    return fmt::format("data plane live asked for, but action_logs resolves to schema {}",
                       base::Quote(r.schema));
  }
  if (r.kind != "r" && r.kind != "p") {
    return fmt::format("data plane {} asked for, but action_logs in schema {} is {}, not a table",
                       plane.String(), base::Quote(r.schema), KindName(r.kind));
  }
  return std::nullopt;
}

}  // namespace

std::string PinSettings(const pgdb::Mode& plane) {
  const std::string_view path =
      plane == pgdb::ModeSandbox ? "sandbox, public, pg_temp" : "public, pg_temp";
  return fmt::format(
      "SET LOCAL search_path = {}; SET LOCAL client_encoding = 'UTF8'; "
      "SET LOCAL DateStyle = 'ISO, MDY'; SET LOCAL TimeZone = 'UTC'; "
      "SET LOCAL IntervalStyle = 'postgres'; SET LOCAL extra_float_digits = 1; "
      "SET LOCAL standard_conforming_strings = on; SET LOCAL transform_null_equals = off; "
      "SET LOCAL row_security = off",
      path);
}

base::Status ConfirmPlane(const pgdb::Context& ctx, pgdb::Tx& tx, const pgdb::Mode& plane) {
  auto rows = tx.Query(ctx, kResolvedRelation);
  if (!rows) return base::Fail(rows.error().Wrap("audit: confirm plane"));
  std::optional<Resolved> found;
  while ((*rows)->Next()) {
    Resolved r;
    if (auto st = (*rows)->Scan({&r.schema, &r.kind, &r.persistence, &r.row_security, &r.role});
        !st) {
      (*rows)->Close();
      return base::Fail(st.error().Wrap("audit: confirm plane"));
    }
    found = std::move(r);
  }
  (*rows)->Close();
  if (auto st = (*rows)->Err(); !st) return base::Fail(st.error().Wrap("audit: confirm plane"));
  if (!found) return base::Ok();

  if (auto text = Mismatch(*found, plane)) {
    return base::Fail(base::Error::WithKind(std::move(*text), kWrongPlane));
  }
  if (found->row_security) {
    return base::Fail(base::Error::WithKind(
        fmt::format("row-level security applies to action_logs for role {}, so rows may be "
                    "hidden from the verifier; run it as the table's owner or as a role with "
                    "BYPASSRLS",
                    base::Quote(found->role)),
        kRowSecurity));
  }
  return base::Ok();
}

base::Result<std::unique_ptr<pgdb::Tx>> BeginConfirmed(const pgdb::Context& ctx, pgdb::DB& db,
                                                       const pgdb::Mode& plane, const View& view) {
  // A snapshot id is the server's own text of hex digits and dashes; anything else is not
  // put into a statement.
  if (view.snapshot.find_first_not_of("0123456789ABCDEFabcdef-") != std::string::npos) {
    return base::Fail(
        fmt::format("audit: begin: snapshot id {} is malformed", base::Quote(view.snapshot)));
  }
  auto tx = db.Begin(ctx);
  if (!tx) return base::Fail(tx.error().Wrap("audit: begin"));
  // The transaction's mode, the snapshot taken over and the pinned settings go as one text
  // of statements: one round trip, all before the first query.
  std::string setup = view.repeatable_read
                          ? "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY; "
                          : "SET TRANSACTION READ ONLY; ";
  if (!view.snapshot.empty()) {
    setup += fmt::format("SET TRANSACTION SNAPSHOT '{}'; ", view.snapshot);
  }
  setup += PinSettings(plane);
  if (auto tag = (*tx)->Exec(ctx, setup); !tag) {
    (void)(*tx)->Rollback(ctx);
    return base::Fail(tag.error().Wrap("audit: begin"));
  }
  if (auto st = ConfirmPlane(ctx, **tx, plane); !st) {
    (void)(*tx)->Rollback(ctx);
    return base::Fail(st.error());
  }
  return std::move(*tx);
}

}  // namespace av::audit_db
