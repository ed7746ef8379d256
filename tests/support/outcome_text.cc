#include "support/outcome_text.h"

#include <fmt/format.h>

namespace av::testing_support {

// Builds one comparable text from an outcome: the report line or failure text, the row and chain
// counts, and for a ChainError failure its index, first-keyed flag and explanation, with the
// explanation's kind as an integer and its hashed input given only by size.
std::string DescribeOutcome(const audit::Outcome& o) {
  std::string d = o.status ? o.report.String() : o.status.error().text();
  d += fmt::format(" | rows {} verified {} chains {}", o.report.TotalRows, o.report.VerifiedRows,
                   o.report.Chains);
  if (o.status) return d;
  const audit::ChainError* e = o.status.error().As<audit::ChainError>();
  // Failures of other kinds end after the counts.
  if (e == nullptr) return d;
  const audit::Explanation& x = e->Explain;
  return d + fmt::format(" | index {} first-keyed {} | {} {} {} {} {} {} {} {}", e->Index,
                         e->FirstKeyed, static_cast<int>(x.kind), x.Hashed.size(), x.StoredHash,
                         x.ComputedHash, x.PrevRowID, x.PrevRowHash, x.RowPrevHash, x.RowHash);
}

}  // namespace av::testing_support
