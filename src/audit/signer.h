// The source of audit keys that the chain verifier hashes rows with.
#ifndef AUDIT_VERIFY_AUDIT_SIGNER_H_
#define AUDIT_VERIFY_AUDIT_SIGNER_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace av::audit {

// Hands out audit keys by version. Implementations are immutable once built, so any number
// of threads may call these at once.
class Signer {
 public:
  virtual ~Signer() = default;

  // The key version that new rows are written with. Verification does not use it.
  virtual int64_t ActiveAuditVersion() const = 0;

  // The key bytes of `version`, or nullopt when that version is unknown. The bytes belong
  // to the signer: they stay valid as long as it lives and must not be kept beyond that.
  virtual std::optional<std::string_view> AuditKey(int64_t version) const = 0;
};

}  // namespace av::audit

#endif  // AUDIT_VERIFY_AUDIT_SIGNER_H_
