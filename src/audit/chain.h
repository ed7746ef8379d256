// Which chain of the audit log a row belongs to.
#ifndef AUDIT_VERIFY_AUDIT_CHAIN_H_
#define AUDIT_VERIFY_AUDIT_CHAIN_H_

#include <cstdint>
#include <string>

namespace av::audit {

// A chain: epoch 0 is the one pre-tenancy chain (rows written before workspaces existed),
// epoch 1 holds one chain per workspace.
struct Chain {
  int64_t Epoch = 0;
  std::string Workspace;  // the workspace of an epoch-1 chain; empty for the pre-tenancy one

  // "pre-tenancy epoch" for epoch 0, else "workspace " followed by the id. Names the chain
  // in reports and errors.
  std::string String() const;
};

// The pre-tenancy chain.
inline const Chain PreTenancy{0, ""};

}  // namespace av::audit

#endif  // AUDIT_VERIFY_AUDIT_CHAIN_H_
