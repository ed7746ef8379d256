// The JSON columns of the rows seed-audit-log writes, in the shapes a benchmark chooses.
#ifndef AUDIT_VERIFY_TOOLS_SEED_AUDIT_LOG_ROW_SHAPE_H_
#define AUDIT_VERIFY_TOOLS_SEED_AUDIT_LOG_ROW_SHAPE_H_

#include <cstdint>

#include "support/audit_seed.h"

namespace av::seed {

// Replaces the before, after and metadata texts of current row number `n` (from 1) with
// those the platform writes: objects of 3 to 8 members, some nested, with short arrays,
// times and floats of 16 and 17 significant digits as JavaScript's Math.random() and sums
// like 0.1 + 0.2 print them, members in no particular order. The same `n` gives the same
// texts. A row without a before text keeps none. Never fails.
void RealisticRow(int64_t n, testing_support::SeedRow& r);

}  // namespace av::seed

#endif  // AUDIT_VERIFY_TOOLS_SEED_AUDIT_LOG_ROW_SHAPE_H_
