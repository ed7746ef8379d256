// The statements that read the audit log's chains from the database.
#ifndef AUDIT_VERIFY_AUDIT_DB_CHAIN_QUERY_H_
#define AUDIT_VERIFY_AUDIT_DB_CHAIN_QUERY_H_

#include <string>
#include <string_view>

#include "audit/chain.h"
#include "pgdb/db.h"

namespace audit_db {

// The query that lists the workspace chains: one column, the workspace id, in order.
inline constexpr std::string_view kListChains =
    "SELECT DISTINCT workspace_id FROM action_logs WHERE epoch = 1 ORDER BY 1";

// The text of the query that reads a chain in written order; it takes one argument,
// nullIfEmpty of the chain's workspace. Its sixteen columns are the ones scanRow reads.
std::string chainQuery(const audit::Chain& chain);

// The row filter of the chain query.
std::string_view chainFilter(const audit::Chain& chain);

// SQL NULL for an empty text, else the text.
pgdb::Arg nullIfEmpty(std::string_view text);

}  // namespace audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_CHAIN_QUERY_H_
