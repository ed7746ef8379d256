// The chain verifier: walks each chain of the audit log in written order and proves that no
// row was changed, inserted, removed or moved.
#ifndef AUDIT_VERIFY_AUDIT_SEAL_H_
#define AUDIT_VERIFY_AUDIT_SEAL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "audit/chain.h"
#include "audit/row.h"
#include "audit/signer.h"
#include "base/error.h"
#include "pgdb/db.h"

namespace audit {

// The result of verifying one chain or all of them.
struct Report {
  int64_t TotalRows = 0;     // rows read, a failing row included
  int64_t LegacyRows = 0;    // legacy rows taken into the legacy digest
  int64_t VerifiedRows = 0;  // current rows whose hash recomputed
  std::string CheckpointID{};  // the checkpoint row met; empty if none
  Time CheckpointAt{};       // its created_at
  std::string SealID{};        // the epoch seal row met; empty if none
  int64_t Chains = 0;        // chains verified

  // "%d chain(s); %d legacy rows %s; %d rows individually verified%s; chain ok".
  std::string String() const;
};

// A verification failure: which chain, which row (id and position from 0) and why. Carried
// as the detail of the error VerifyChain returns; its text is "audit: %s: %s at %s (row %d)"
// with Chain, Reason, RowID and Index.
struct ChainError {
  std::string Chain;
  std::string RowID;
  int64_t Index = 0;
  std::string Reason;

  std::string Text() const;
};

// The error of a failed proof, carrying `e` as its ChainError detail.
base::Error chainFailure(ChainError e);

// The text of the query that reads a chain in written order; it takes one argument,
// nullIfEmpty of the chain's workspace.
std::string chainQuery(const Chain& chain);

// The row filter of the chain query.
std::string_view chainFilter(const Chain& chain);

// SQL NULL for an empty text, else the text.
pgdb::Arg nullIfEmpty(std::string_view text);

// A verified chain's report, or the failure: a ChainError (with *report holding the counts
// up to and including the failing row), "audit: read chain: %w", or the "audit: scan: %w"
// error of a row that could not be read.
struct Outcome {
  Report report;
  base::Status status;
};

// Verifies one chain.
Outcome VerifyChain(const pgdb::Context& ctx, pgdb::DB& db, const Signer& signer,
                    const Chain& chain);

// Verifies the pre-tenancy chain, then every workspace chain in workspace order, stopping at
// the first failure. The report sums the chains verified; "audit: list chains: %w" when the
// workspaces cannot be listed.
Outcome Verify(const pgdb::Context& ctx, pgdb::DB& db, const Signer& signer);

}  // namespace audit

#endif  // AUDIT_VERIFY_AUDIT_SEAL_H_
