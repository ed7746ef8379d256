/*
 * HeadOf turns the plane's recorded entry for a chain into an audit::ChainHead. An unreadable
 * time, a stale or future full read, or a refusal by audit::Resumable yields nullopt instead, and
 * the run then reads that chain from its first row.
 */
#include "state/heads.h"

namespace av::state {

TrustedHeads::TrustedHeads(const Document& recorded, std::string plane, audit::Time now,
                           std::chrono::microseconds full_every)
    : recorded_(recorded), plane_(std::move(plane)), now_(now), full_every_(full_every) {}

std::optional<audit::ChainHead> TrustedHeads::HeadOf(const audit::Chain& chain) const {
  const Entry* e = recorded_.Find(plane_, chain);
  if (e == nullptr || e->Rows == 0) return std::nullopt;
  const std::optional<audit::Time> full_read = audit::ParseTime(e->FullReadAt);
  const std::optional<audit::Time> created = audit::ParseTime(e->HeadCreatedAt);
  if (!full_read || !created) return std::nullopt;
  // A full read recorded later than now says the clock moved back: read the chain in full.
  if (*full_read > now_ || now_ - *full_read >= full_every_) return std::nullopt;
  audit::ChainHead head{.Rows = e->Rows,
                        .ID = e->LastID,
                        .Hash = e->LastHash,
                        .CreatedAt = *created,
                        .RecordedAt = e->VerifiedAt,
                        .LegacyRows = e->LegacyRows,
                        .CheckpointID = e->CheckpointID,
                        .SealID = e->SealID};
  // A recorded checkpoint must carry a readable time, or the head is refused rather than left
  // without that time.
  if (!e->CheckpointID.empty()) {
    const std::optional<audit::Time> at = audit::ParseTime(e->CheckpointAt);
    if (!at) return std::nullopt;
    head.CheckpointAt = *at;
  }
  // Resumable judges the complete head, its checkpoint time included.
  if (!audit::Resumable(head)) return std::nullopt;
  return head;
}

}  // namespace av::state
