#include "cli/archive_command.h"

namespace cli {

int verifyArchive(std::ostream&, std::ostream& err, const std::string&, const std::string&,
                  const std::string&) {
  err << "audit-verify: archive verification is not available in this build\n";
  return 2;
}

}  // namespace cli
