// The series road: verifies consecutive exports of one workspace as one stretch of its
// chain, each archive on its own and then the links between them.
#ifndef AUDIT_VERIFY_CLI_SERIES_COMMAND_H_
#define AUDIT_VERIFY_CLI_SERIES_COMMAND_H_

#include <ostream>
#include <string>
#include <vector>

#include "archive/keys.h"
#include "cli/exit_status.h"
#include "cli/report.h"

namespace av::cli {

// Verifies the archives at `paths`, in that order, each exactly as a single archive run
// would and against the same keys, then checks that each continues the one before it.
// Archives are read one after another; only the values the links need are kept between
// them. Writes the series report, a "NOT VERIFIED:" line or the unknown-key notice to `out`
// and operational failures to `err`. Returns kSuccess when every archive and link verified;
// kNotIntact when an archive does not verify (its own message after its name) or a link is
// broken ("NOT VERIFIED: series: ..."), reported at the first such fault; kUnknownKey when an
// archive is signed with an unknown key and no archive fails; kNotVerifiable when no
// verification was possible (key options, an archive file that cannot be opened).
// `output` picks the text form or one JSON document (a "series" member on success; on
// failure a "failure" member naming the archive or the link). With `sort`, the archives are
// first put in the order of the first_seq their manifests name (ties as given), and then
// verified as if given in that order; an archive whose manifest cannot be read is then
// reported at once, with the failure its verification gives.
ExitStatus VerifySeries(std::ostream& out, std::ostream& err, const std::vector<std::string>& paths,
                        const std::string& public_key, const std::string& public_key_file,
                        bool sort = false, const Output& output = {});

// VerifySeries once the trusted keys are chosen: verifies the archives at `paths` against
// `keys` and returns the same statuses, with the same texts.
ExitStatus VerifySeriesWith(std::ostream& out, std::ostream& err,
                            const std::vector<std::string>& paths,
                            const std::vector<archive::TrustedKey>& keys,
                            const Output& output = {});

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_SERIES_COMMAND_H_
