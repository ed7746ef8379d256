// The archive road: verifies an export archive offline and reports the verdict.
#ifndef AUDIT_VERIFY_CLI_ARCHIVE_COMMAND_H_
#define AUDIT_VERIFY_CLI_ARCHIVE_COMMAND_H_

#include <ostream>
#include <string>

namespace cli {

// Verifies the archive at `archive_path` against the key given as hex text or in a key
// file, or else against the published keys. Writes the report, the "NOT VERIFIED:" line or
// the unknown-key notice to `out` and operational failures to `err`. Returns the exit
// status: 0 verified, 1 does not verify, 2 no verification possible, 3 unknown key. An
// empty text counts as not given. The archive file is closed before it returns.
int verifyArchive(std::ostream& out, std::ostream& err, const std::string& archive_path,
                  const std::string& public_key, const std::string& public_key_file);

}  // namespace cli

#endif  // AUDIT_VERIFY_CLI_ARCHIVE_COMMAND_H_
