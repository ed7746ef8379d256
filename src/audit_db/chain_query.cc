/*
 * Builds the SQL text that reads, bounds, counts and probes one chain of action_logs. Each
 * statement starts from the shared column list or a count, appends the chain's filter, then any
 * (created_at, id) bounds, then the shared order. Every filter refers to $1, so ChainArg always
 * comes first and bound arguments follow from $2 on.
 */
#include "audit_db/chain_query.h"

#include <fmt/format.h>

namespace av::audit_db {
namespace {

constexpr std::string_view kSelectRows =
    "\n\tSELECT id, entity_type, COALESCE(entity_id, ''), action, actor,"
    "\n\t       before_state::text, after_state::text, metadata::text, result::text, "
    "COALESCE(error_msg, ''),"
    "\n\t       prev_hash, hash, key_version, canon_version, created_at, "
    "COALESCE(workspace_id, '')"
    "\n\tFROM action_logs";
constexpr std::string_view kOrderRows = " ORDER BY created_at ASC, id ASC";
// The rows from a trusted head on, and up to it: the comparison of (created_at, id) follows
// the order above, collation included. A row whose created_at or id is NULL is in neither.
constexpr std::string_view kFromHead = " AND (created_at, id) >= ($2, $3)";
// The closing parenthesis ends the EXISTS subquery that UnplacedRowsQuery opens.
constexpr std::string_view kUnplaced = " AND (created_at IS NULL OR id IS NULL))";
constexpr std::string_view kCountChain =
    "SELECT count(*) FILTER (WHERE (created_at, id) <= ($2, $3)), count(*) FROM action_logs";

}  // namespace

std::string_view ChainFilter(const audit::Chain& chain) {
  // The epoch-0 filter still names $1, so both forms take the same first argument; ChainArg passes
  // NULL there, which makes the test true.
  return chain.Epoch == 0 ? " WHERE epoch = 0 AND $1::text IS NULL"
                          : " WHERE epoch = 1 AND workspace_id = $1";
}

pgdb::Arg ChainArg(const audit::Chain& chain) {
  if (chain.Epoch == 0) return pgdb::Arg(nullptr);
  return pgdb::Arg(chain.Workspace);
}

std::string ChainQuery(const audit::Chain& chain) {
  std::string sql(kSelectRows);
  sql += ChainFilter(chain);
  sql += kOrderRows;
  return sql;
}

std::string ChainFromHeadQuery(const audit::Chain& chain) {
  std::string sql(kSelectRows);
  sql += ChainFilter(chain);
  sql += kFromHead;
  sql += kOrderRows;
  return sql;
}

std::string ChainPartQuery(const audit::Chain& chain, bool from, bool to) {
  std::string sql(kSelectRows);
  sql += ChainFilter(chain);
  // Placeholders are numbered by the bounds asked for: with both, the upper bound takes $4 and $5;
  // with only the upper bound, it takes $2 and $3.
  int next = 2;
  if (from) {
    sql += " AND (created_at, id) >= ($2, $3)";
    next = 4;
  }
  // The upper bound is strict, so a part ending at a row leaves that row to the part that starts
  // there with >=.
  if (to) sql += fmt::format(" AND (created_at, id) < (${}, ${})", next, next + 1);
  sql += kOrderRows;
  return sql;
}

std::string UnplacedRowsQuery(const audit::Chain& chain) {
  std::string sql = "SELECT EXISTS (SELECT 1 FROM action_logs";
  sql += ChainFilter(chain);
  sql += kUnplaced;
  return sql;
}

// The filter comes after FROM action_logs, so both counts are over this chain's rows only.
std::string CountChainQuery(const audit::Chain& chain) {
  std::string sql(kCountChain);
  sql += ChainFilter(chain);
  return sql;
}

}  // namespace av::audit_db
