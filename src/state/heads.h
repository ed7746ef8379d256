// The heads an incremental run takes chains up at: the recorded state's, for the chains it
// is recent enough for.
#ifndef AUDIT_VERIFY_STATE_HEADS_H_
#define AUDIT_VERIFY_STATE_HEADS_H_

#include <chrono>
#include <optional>
#include <string>

#include "audit/chain.h"
#include "audit/row.h"
#include "audit/verifier.h"
#include "state/document.h"

namespace av::state {

// The recorded heads of one data plane, offered to a run at `now`. A chain is taken up at its
// recorded head only when its entry has one (rows, the head's created_at) and was last read
// in full less than `full_every` before `now` (never after it); the pre-tenancy chain also
// only when its legacy rows need no digest any more (audit::Resumable). Every other chain is
// read from its first row, so every row is read again at least once per `full_every`.
class TrustedHeads : public audit::HeadSource {
 public:
  // `recorded` must outlive the heads.
  TrustedHeads(const Document& recorded, std::string plane, audit::Time now,
               std::chrono::microseconds full_every);

  std::optional<audit::ChainHead> HeadOf(const audit::Chain& chain) const override;

 private:
  const Document& recorded_;
  const std::string plane_;
  const audit::Time now_;
  const std::chrono::microseconds full_every_;
};

}  // namespace av::state

#endif  // AUDIT_VERIFY_STATE_HEADS_H_
