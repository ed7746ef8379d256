// The database road: loads the configuration, opens the data plane and verifies chains.
#ifndef AUDIT_VERIFY_CLI_DATABASE_RUN_H_
#define AUDIT_VERIFY_CLI_DATABASE_RUN_H_

#include <ostream>
#include <string>

namespace cli {

// Verifies one workspace's chain (`workspace` non-empty), the pre-tenancy epoch (`epoch`
// non-empty, already checked to be "pre-tenancy") or every chain. Writes the report line to
// `out` and each failure as one line to `err`. Returns 0 verified, 1 a chain failed, 2 any
// other failure.
int runDatabase(std::ostream& out, std::ostream& err, const std::string& config_path,
                const std::string& mode, const std::string& workspace, const std::string& epoch);

}  // namespace cli

#endif  // AUDIT_VERIFY_CLI_DATABASE_RUN_H_
