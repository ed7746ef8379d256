// The database road: loads the configuration, opens the data plane and verifies chains.
#ifndef AUDIT_VERIFY_CLI_DATABASE_RUN_H_
#define AUDIT_VERIFY_CLI_DATABASE_RUN_H_

#include <ostream>
#include <string>

#include "cli/exit_status.h"
#include "cli/report.h"

namespace cli {

// Verifies one workspace's chain (`workspace` non-empty), the pre-tenancy epoch (`epoch`
// non-empty, already checked to be "pre-tenancy") or every chain. With `state_path`, each
// chain verified must have only grown since the state in that file was recorded, and the
// file is rewritten after a run that verified everything. Every chain is read from one
// snapshot, on up to `jobs` connections, when `jobs` > 1 or `snapshot`; the state is then
// read and written once and held to exactly as in the sequential run. A single chain always
// takes one connection. Writes the report line to `out` and each failure as one line to
// `err` (with `output.explain`, a failed row's line is followed by the explain lines);
// `output` also picks the text or JSON form and whether a progress line is drawn. Returns
// kSuccess when verified, kNotIntact when a chain failed or fell short of the state,
// kNotVerifiable on any other failure (an unusable state file included; the file is then
// left as it was).
ExitStatus runDatabase(std::ostream& out, std::ostream& err, const std::string& config_path,
                       const std::string& mode, const std::string& workspace,
                       const std::string& epoch, const std::string& state_path, int jobs,
                       bool snapshot, const Output& output = {});

}  // namespace cli

#endif  // AUDIT_VERIFY_CLI_DATABASE_RUN_H_
