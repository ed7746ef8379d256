/*
 * Names a chain for reports; any nonzero epoch is named by workspace.
 */
#include "audit/chain.h"

namespace av::audit {

std::string Chain::String() const {
  return Epoch != 0 ? "workspace " + Workspace : "pre-tenancy epoch";
}

}  // namespace av::audit
