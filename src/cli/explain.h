// What --explain adds to a failed chain's report: the bytes and hashes the walk compared at
// the failing row, for a person who has to find out what was changed.
#ifndef AUDIT_VERIFY_CLI_EXPLAIN_H_
#define AUDIT_VERIFY_CLI_EXPLAIN_H_

#include <string>

#include "audit/verifier.h"
#include "base/json_value.h"

namespace av::cli {

// The lines that follow the VERIFY FAIL line of `e`, each beginning "explain: " and ending in a
// newline; every text taken from a row (ids, hashes, hashed bytes) is written as a JSON
// string, so no stored byte reaches the terminal raw. For a hash mismatch:
//   explain: hashed bytes (prev_hash, then the canonical row form): "..."
//   explain: key version: N
//   explain: stored hash: "..."
//   explain: recomputed hash: "..."
// For any other failing row:
//   explain: previous row: id "...", hash "..."
//     (or "explain: previous row: none (first row of the chain)")
//   explain: failing row: id "...", prev_hash "...", hash "..."
// Empty when nothing was compared row against row.
std::string ExplainText(const audit::ChainError& e);

// The same as the "explain" member of the JSON report's failure: {hashed, key_version,
// stored_hash, computed_hash} or {previous_row: {id, hash} | null, row: {id, prev_hash,
// hash}}; null when nothing was compared row against row.
base::json::Value ExplainToJSON(const audit::ChainError& e);

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_EXPLAIN_H_
