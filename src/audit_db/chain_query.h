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
// chainArg of the chain. Its sixteen columns are the ones scanRow reads.
std::string chainQuery(const audit::Chain& chain);

// The text of the query that reads a chain from a trusted head on: the chain query's columns
// and order, limited to the rows at or after the head in (created_at, id). Its arguments:
// chainArg of the chain, the head's created_at as audit::formatTime writes it, the head's id.
std::string chainFromHeadQuery(const audit::Chain& chain);

// The text of the query that counts a chain's rows: one row of two counts, the rows at or
// before a trusted head in (created_at, id) and all the chain's rows. Its arguments are
// chainFromHeadQuery's.
std::string countChainQuery(const audit::Chain& chain);

// The row filter of the chain query.
std::string_view chainFilter(const audit::Chain& chain);

// The argument of the chain query: SQL NULL for the pre-tenancy chain, the workspace id as
// it is for a workspace chain (the empty text included, so that a chain listed as "" reads
// exactly the rows whose workspace_id is the empty text).
pgdb::Arg chainArg(const audit::Chain& chain);

// The query for the rows that no chain's filter selects: an epoch other than 0 and 1, a
// NULL epoch, or an epoch-1 row without workspace. One row at most, for the first such row
// in written order: the number of such rows, its id, its epoch as text and its workspace
// (both NULL when NULL). No row when every row lies in a chain.
inline constexpr std::string_view kFindRowsOutsideChains =
    "SELECT count(*) OVER (), id, epoch::text, workspace_id FROM action_logs "
    "WHERE NOT COALESCE(epoch = 0 OR (epoch = 1 AND workspace_id IS NOT NULL), false) "
    "ORDER BY created_at ASC, id ASC LIMIT 1";

}  // namespace audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_CHAIN_QUERY_H_
