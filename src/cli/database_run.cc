#include "cli/database_run.h"

namespace cli {

int runDatabase(std::ostream&, std::ostream& err, const std::string&, const std::string&,
                const std::string&, const std::string&) {
  err << "audit-verify: database verification is not available in this build\n";
  return 2;
}

}  // namespace cli
