// What an incremental run of the database road reports: which chains were taken up at their
// trusted heads and which were read in full, the rows counted and the rows read.
#ifndef AUDIT_VERIFY_CLI_INCREMENTAL_REPORT_H_
#define AUDIT_VERIFY_CLI_INCREMENTAL_REPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "audit/verifier.h"
#include "base/json_value.h"
#include "state/check.h"

namespace av::cli {

// The report line of a verified incremental run, after "<plane> (<scope>): ":
//   "incremental: C chain(s): K continued from their trusted heads, F read in full;
//    H rows up to the heads counted, not read again (read in full at T or later);
//    N rows read after the heads, M in chains read in full; <legacy part>; V rows
//    individually verified[; pre-tenancy epoch sealed by S]; chain ok"
// (one line; the counted part only when a chain was continued). T is the earliest last full
// read among the continued chains; the legacy part ends ", as of its last full read" when the
// pre-tenancy chain was continued with legacy rows. `heads` are the run's (RunCheck::Verified).
std::string IncrementalLine(const audit::Report& r,
                            const std::vector<state::RunCheck::Head>& heads);

// The "incremental" member of a verified incremental run's JSON report:
//   {"continued_chains", "full_chains", "head_rows", "new_rows", "full_rows",
//    "oldest_full_read" (null when no chain was continued)}.
base::json::Value IncrementalToJSON(const audit::Report& r,
                                    const std::vector<state::RunCheck::Head>& heads);

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_INCREMENTAL_REPORT_H_
