// Verifying the audit log in the database: runs the chain queries and feeds their rows, one
// at a time as they arrive, to the audit core's chain walk.
#ifndef AUDIT_VERIFY_AUDIT_DB_VERIFY_H_
#define AUDIT_VERIFY_AUDIT_DB_VERIFY_H_

#include "audit/chain.h"
#include "audit/signer.h"
#include "audit/verifier.h"
#include "pgdb/db.h"

namespace audit_db {

// Verifies one chain. The failure is the walk's ChainError (report holding the counts up
// to and including the failing row), the query's or stream's error prefixed
// "audit: read chain", or scanRow's error for a row that could not be read.
audit::Outcome VerifyChain(const pgdb::Context& ctx, pgdb::DB& db, const audit::Signer& signer,
                           const audit::Chain& chain);

// Verifies the pre-tenancy chain, then every workspace chain in workspace order, stopping at
// the first failure. The report sums the chains read; the failure is VerifyChain's, the
// listing query's error prefixed "audit: list chains", or the client's error reading the
// listing.
audit::Outcome Verify(const pgdb::Context& ctx, pgdb::DB& db, const audit::Signer& signer);

}  // namespace audit_db

#endif  // AUDIT_VERIFY_AUDIT_DB_VERIFY_H_
