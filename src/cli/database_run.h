// The database road: loads the configuration, opens the data plane and verifies chains.
#ifndef AUDIT_VERIFY_CLI_DATABASE_RUN_H_
#define AUDIT_VERIFY_CLI_DATABASE_RUN_H_

#include <chrono>
#include <ostream>
#include <string>

#include "cli/exit_status.h"
#include "cli/report.h"

namespace av::cli {

// What the database road is asked to verify, and how.
struct DatabaseRequest {
  std::string config_path;
  std::string mode;        // the data plane, as given
  std::string workspace;   // one workspace's chain; empty for none
  std::string epoch;       // "pre-tenancy" for that chain alone; empty for none
  std::string state_path;  // the trusted state file; empty for none
  int jobs = 1;            // connections at once
  bool snapshot = false;   // one snapshot for every chain, even on one connection
  // With state_path: take each chain up at its recorded head when its last full read is
  // younger than full_every, and read it in full otherwise.
  bool incremental = false;
  std::chrono::microseconds full_every{};
};

// Verifies one workspace's chain (`request.workspace` non-empty), the pre-tenancy epoch
// (`request.epoch` non-empty, already checked to be "pre-tenancy") or every chain. With a
// state path, each chain verified must have only grown since the state in that file was
// recorded, and the file is rewritten after a run that verified everything; with
// `incremental` as well, chains are taken up at their recorded heads (audit_db::Incremental)
// and the report says which. Every chain is read from one snapshot, on up to `jobs`
// connections, when `jobs` > 1 or `snapshot`; the state is then read and written once and
// held to exactly as in the sequential run. One workspace's chain with `jobs` > 1 is read as
// the run over every chain reads it (in parts when it is large); the pre-tenancy epoch alone
// takes one connection.
// Writes the report line to `out` and each failure as one line to `err` (with
// `output.explain`, a failed row's line is followed by the explain lines); `output` also picks
// the text or JSON form and whether a progress line is drawn. Returns kSuccess when verified,
// kNotIntact when a chain failed or fell short of the state, kNotVerifiable on any other
// failure (an unusable state file included; the file is then left as it was).
ExitStatus RunDatabase(std::ostream& out, std::ostream& err, const DatabaseRequest& request,
                       const Output& output = {});

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_DATABASE_RUN_H_
