// The statements that read the audit log's chains from the database.
#ifndef AUDIT_VERIFY_AUDIT_DB_CHAIN_QUERY_H_
#define AUDIT_VERIFY_AUDIT_DB_CHAIN_QUERY_H_

#include <string>
#include <string_view>

#include "audit/chain.h"
#include "pgdb/db.h"

namespace av::audit_db {

// The query that lists the workspace chains: one column, the workspace id, in order.
inline constexpr std::string_view kListChains =
    "SELECT DISTINCT workspace_id FROM action_logs WHERE epoch = 1 ORDER BY 1";

// The same list, found by one index probe per workspace instead of a pass over every row:
// each workspace id is the least one above the one before (a skip scan over the index on
// (epoch, workspace_id, ...)), a NULL workspace id is added when there is one, and the list is
// ordered as kListChains orders it. Runs list the chains with it where the index is there
// (kHasChainIndex), so that the list costs a probe per workspace, not a pass over the log.
inline constexpr std::string_view kListChainsSkipping =
    "WITH RECURSIVE listed(workspace_id) AS ("
    "(SELECT workspace_id FROM action_logs WHERE epoch = 1 AND workspace_id IS NOT NULL "
    "ORDER BY workspace_id LIMIT 1) "
    "UNION ALL "
    "SELECT (SELECT a.workspace_id FROM action_logs a WHERE a.epoch = 1 "
    "AND a.workspace_id > l.workspace_id ORDER BY a.workspace_id LIMIT 1) "
    "FROM listed l WHERE l.workspace_id IS NOT NULL) "
    "SELECT workspace_id FROM ("
    "SELECT workspace_id FROM listed WHERE workspace_id IS NOT NULL "
    "UNION ALL "
    "SELECT NULL::text WHERE EXISTS "
    "(SELECT 1 FROM action_logs WHERE epoch = 1 AND workspace_id IS NULL)) t ORDER BY 1";

// Whether action_logs (as the transaction's search path finds it) has a valid b-tree index
// without a predicate that leads with epoch and workspace_id, the latter in its own collation
// and default order: the index kListChainsSkipping probes. One boolean column.
inline constexpr std::string_view kHasChainIndex =
    "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_index i "
    "JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid "
    "JOIN pg_catalog.pg_am am ON am.oid = ic.relam "
    "JOIN pg_catalog.pg_attribute e ON e.attrelid = i.indrelid AND e.attnum = i.indkey[0] "
    "JOIN pg_catalog.pg_attribute w ON w.attrelid = i.indrelid AND w.attnum = i.indkey[1] "
    "JOIN pg_catalog.pg_opclass oc ON oc.oid = i.indclass[1] "
    "WHERE i.indrelid = pg_catalog.to_regclass('action_logs') AND i.indisvalid "
    "AND i.indpred IS NULL AND am.amname = 'btree' AND e.attname = 'epoch' "
    "AND w.attname = 'workspace_id' AND i.indcollation[1] = w.attcollation AND oc.opcdefault)";

// The text of the query that reads a chain in written order; it takes one argument,
// ChainArg of the chain. Its sixteen columns are the ones ScanRow reads.
std::string ChainQuery(const audit::Chain& chain);

// The text of the query that reads a chain from a trusted head on: the chain query's columns
// and order, limited to the rows at or after the head in (created_at, id). Its arguments:
// ChainArg of the chain, the head's created_at as audit::FormatTime writes it, the head's id.
std::string ChainFromHeadQuery(const audit::Chain& chain);

// The text of the query that counts a chain's rows: one row of two counts, the rows at or
// before a trusted head in (created_at, id) and all the chain's rows. Its arguments are
// ChainFromHeadQuery's.
std::string CountChainQuery(const audit::Chain& chain);

// The text of the query that reads one part of a chain: the chain query's columns and order,
// limited to the rows at or after a lower bound and before an upper bound in (created_at, id),
// each bound only when asked for. Its arguments: ChainArg of the chain, then for each bound
// asked for, lower first, its created_at as audit::FormatTime writes it and its id.
std::string ChainPartQuery(const audit::Chain& chain, bool from, bool to);

// The text of the query that tells whether a chain holds a row whose created_at or id is NULL:
// such a row has no place between bounds on (created_at, id), so a chain holding one is read
// whole. One row, one boolean; its argument is ChainArg of the chain.
std::string UnplacedRowsQuery(const audit::Chain& chain);

// The row filter of the chain query.
std::string_view ChainFilter(const audit::Chain& chain);

// The argument of the chain query: SQL NULL for the pre-tenancy chain, the workspace id as
// it is for a workspace chain (the empty text included, so that a chain listed as "" reads
// exactly the rows whose workspace_id is the empty text).
pgdb::Arg ChainArg(const audit::Chain& chain);

// The query for the rows that no chain's filter selects: an epoch other than 0 and 1, a
// NULL epoch, or an epoch-1 row without workspace. One row at most, for the first such row
// in written order: the number of such rows, its id, its epoch as text and its workspace
// (both NULL when NULL). No row when every row lies in a chain. Each condition is a range of
// the index on (epoch, workspace_id, ...), so with it the look costs a few index probes.
inline constexpr std::string_view kFindRowsOutsideChains =
    "SELECT count(*) OVER (), id, epoch::text, workspace_id FROM action_logs "
    "WHERE epoch IS NULL OR epoch < 0 OR epoch > 1 OR (epoch = 1 AND workspace_id IS NULL) "
    "ORDER BY created_at ASC, id ASC LIMIT 1";

}  // namespace av::audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_CHAIN_QUERY_H_
