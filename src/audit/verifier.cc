/*
 * Walks one audit chain row by row, as the verifier does. It checks prev_hash links, recomputes
 * keyed hashes through a reused RowHasher, digests legacy rows until the checkpoint attests them,
 * and stops after a seal. A walk can also resume from a trusted head recorded earlier instead of
 * from the chain's start, or begin an unlinked later part whose first link is not checked.
 * Failures carry an Explanation: by default the neighbouring hashes, and for a mismatch the exact
 * bytes hashed. An optional ChainWatcher sees each accepted row and the final report, and either
 * can fail the walk.
 */
#include "audit/verifier.h"

#include <openssl/crypto.h>

#include <chrono>

#include <fmt/format.h>

namespace av::audit {
namespace {

// A current pre-tenancy row with this entity type is judged as a marker only for the two actions
// below.
constexpr std::string_view kMarkerEntity = "audit_chain";
constexpr std::string_view kCheckpointAction = "audit.checkpoint";
constexpr std::string_view kSealAction = "audit.epoch_seal";

// Equal length and equal bytes, the bytes compared without an early exit.
bool HashesEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

ChainWalk::ChainWalk(const Signer& signer, const Chain& chain, ChainWatcher* watcher)
    : signer_(signer), chain_(chain), chain_text_(chain.String()), watcher_(watcher) {
  report_.Chains = 1;
}

// Example: a head recorded as row 100 (Rows 100) sets index_ to 99, so HeadStep moves it to 100,
// the position of the first new row. The checkpoint and seal state is restored from the head, so
// new rows are judged as if the whole chain had been walked again. A restored seal fails every new
// row.
ChainWalk::ChainWalk(const Signer& signer, const Chain& chain, const ChainHead& head,
                     ChainWatcher* watcher)
    : ChainWalk(signer, chain, watcher) {
  head_ = head;
  awaiting_head_ = true;
  // The walk stands just before the head: the head's step moves it onto the head.
  index_ = head.Rows - 1;
  report_.ContinuedChains = 1;
  report_.HeadRows = head.Rows;
  report_.LegacyRows = head.LegacyRows;
  checkpoint_met_ = !head.CheckpointID.empty();
  report_.CheckpointID = head.CheckpointID;
  report_.CheckpointAt = head.CheckpointAt;
  sealed_ = !head.SealID.empty();
  report_.SealID = head.SealID;
}

// The first row's prev_hash is not checked. Chains is 0, so adding this report with AddChain adds
// no chain.
ChainWalk::ChainWalk(const Signer& signer, const Chain& chain, LaterPart, ChainWatcher* watcher)
    : ChainWalk(signer, chain, watcher) {
  unlinked_ = true;
  report_.Chains = 0;
}

// A head must name a row by id and hash. No legacy digest is restored from a head, so legacy rows
// before it must already be attested by a checkpoint, or they could never be attested.
bool Resumable(const ChainHead& head) {
  return head.Rows >= 1 && !head.ID.empty() && !head.Hash.empty() &&
         (head.LegacyRows == 0 || !head.CheckpointID.empty());
}

// With no explanation given, the failure reports the last accepted row's id and hash beside the
// failing row's own prev_hash and hash.
base::Status ChainWalk::Fail(const Row& r, std::string reason, Explanation explain) const {
  if (explain.kind == Explanation::Kind::kNone) {
    explain.kind = Explanation::Kind::kNeighbours;
    explain.PrevRowID = prev_id_;
    explain.PrevRowHash = prev_hash_;
    explain.RowPrevHash = r.PrevHash;
    explain.RowHash = r.Hash;
  }
  // No keyed hash has recomputed yet: a mismatch here is on the chain's first keyed row. A
  // resumed walk starts at a keyed head, so none of its rows is the first.
  const bool first_keyed =
      explain.kind == Explanation::Kind::kHash && report_.VerifiedRows == 0 && !head_.has_value();
  return base::Fail(ChainFailure({chain_text_, std::string(r.ID), index_, std::move(reason),
                                  std::move(explain), first_keyed}));
}

// The lookup is cached per version, nullopt included. std::map keeps the returned reference valid
// across later emplaces.
const std::optional<std::string>& ChainWalk::Key(int64_t version) {
  auto it = keys_.find(version);
  if (it == keys_.end()) it = keys_.emplace(version, ChainKey(signer_, version, chain_)).first;
  return it->second;
}

base::Status ChainWalk::Step(const Row& r) {
  // The head itself is counted in HeadRows, not in TotalRows or NewRows.
  if (awaiting_head_) return HeadStep(r);
  report_.TotalRows++;
  if (head_) report_.NewRows++;
  if (sealed_) return Fail(r, fmt::format("row after the epoch seal {}", report_.SealID));
  // The link check is skipped only for a later part's first row. After that, links are checked as
  // usual.
  if (unlinked_) {
    unlinked_ = false;
  } else if (r.PrevHash != prev_hash_) {
    return Fail(r, std::string(kChainBreak));
  }
  switch (r.CanonVersion) {
    case 1: {
      if (chain_.Epoch != 0) return Fail(r, "legacy (canon v1) row in a workspace chain");
      if (checkpoint_met_) {
        return Fail(r,
                    fmt::format("legacy (canon v1) row after checkpoint {}", report_.CheckpointID));
      }
      if (auto st = AddToDigest(digest_, r); !st) {
        return Fail(r, fmt::format("legacy row is not canonicalizable: {}", st.error().text()));
      }
      if (computed_.RowCount == 0) computed_.FirstID = r.ID;
      computed_.RowCount++;
      computed_.LastID = r.ID;
      computed_.LastHash = r.Hash;
      report_.LegacyRows++;
      break;
    }
    case 2:
      if (auto st = Current(r); !st) return st;
      break;
    default: return Fail(r, fmt::format("unknown canon_version {}", r.CanonVersion));
  }
  // The watcher sees the row after every check and before the walk advances. If it fails, the row
  // is not accepted, and index_ is still the row's position.
  if (watcher_ != nullptr) {
    if (auto st = watcher_->Verified(r, index_); !st) return st;
  }
  prev_hash_ = r.Hash;
  prev_id_ = r.ID;
  index_++;
  return base::Ok();
}

// The mismatch explanation is built only on failure, so a sound chain pays nothing for it.
base::Status ChainWalk::KeyedHash(const Row& r) {
  const std::optional<std::string>& key = Key(r.KeyVersion);
  if (!key) return Fail(r, fmt::format("no key for key_version {}", r.KeyVersion));
  auto hash = hasher_.Hash(*key, r);
  if (!hash) {
    return Fail(r, fmt::format("row is not canonicalizable: {}", hash.error().text()));
  }
  if (!HashesEqual(*hash, r.Hash)) return Fail(r, "hash mismatch", Mismatch(r, std::string(*hash)));
  return base::Ok();
}

// The checks run in a fixed order: canon version, keyed hash, workspace, watcher, then id and
// recorded hash.
base::Status ChainWalk::HeadStep(const Row& r) {
  awaiting_head_ = false;
  // The head's own link cannot be checked (the row before it is not read), but its keyed
  // hash covers its prev_hash: a head that recomputes and carries the recorded hash is the
  // row that was verified then, link included. Markers were judged when it was first walked.
  if (r.CanonVersion != 2) {
    return Fail(r, fmt::format("the trusted head {} is not a current (canon v2) row", head_->ID));
  }
  if (auto st = KeyedHash(r); !st) return st;
  if (chain_.Epoch != 0 && r.WorkspaceID != chain_.Workspace) {
    return Fail(r, fmt::format("row of workspace {} in this chain", r.WorkspaceID));
  }
  // The watcher, holding the recorded state, names a replaced head first.
  if (watcher_ != nullptr) {
    if (auto st = watcher_->Verified(r, index_); !st) return st;
  }
  // The hash has already recomputed here, so a failure below means a sound row that is not the
  // recorded head.
  if (r.ID != head_->ID) {
    return Fail(r, fmt::format("row in place of the trusted head {}", head_->ID));
  }
  if (!HashesEqual(r.Hash, head_->Hash)) {
    return Fail(r, "the trusted head no longer has its recorded hash");
  }
  // Only a head that passes every check becomes the link for the next row.
  prev_hash_ = r.Hash;
  prev_id_ = r.ID;
  index_++;
  return base::Ok();
}

// Only rows whose hash recomputes are counted as verified or judged as markers.
base::Status ChainWalk::Current(const Row& r) {
  if (auto st = KeyedHash(r); !st) return st;
  report_.VerifiedRows++;
  if (chain_.Epoch == 0 && r.EntityType == kMarkerEntity) {
    if (r.Action == kCheckpointAction) {
      if (auto st = CheckpointStep(r); !st) return st;
    } else if (r.Action == kSealAction) {
      if (auto st = SealStep(r); !st) return st;
    }
  }
  if (chain_.Epoch != 0 && r.WorkspaceID != chain_.Workspace) {
    return Fail(r, fmt::format("row of workspace {} in this chain", r.WorkspaceID));
  }
  return base::Ok();
}

// Hashed is PrevHash followed by the canonical form, the exact bytes the HMAC covered. If the form
// cannot be made, Hashed keeps only PrevHash.
Explanation ChainWalk::Mismatch(const Row& r, std::string computed) const {
  // The form is made again only here, on the way out, so the walk of a sound chain pays
  // nothing for the explanation; it is the same function of the same row that was hashed.
  Explanation x;
  x.kind = Explanation::Kind::kHash;
  x.Hashed = r.PrevHash;
  x.KeyVersion = r.KeyVersion;
  x.StoredHash = r.Hash;
  x.ComputedHash = std::move(computed);
  if (auto form = CanonicalRow(r)) x.Hashed += *form;
  return x;
}

base::Status ChainWalk::CheckpointStep(const Row& r) {
  if (checkpoint_met_) {
    return Fail(r, fmt::format("second checkpoint (first is {})", report_.CheckpointID));
  }
  auto attested = DecodeCheckpointMeta(r.Metadata);
  if (!attested) {
    return Fail(r, fmt::format("checkpoint metadata unreadable: {}", attested.error().text()));
  }
  computed_.CoversCanonVersion = 1;
  auto sum = digest_.HexSum();
  if (!sum) return base::Fail(sum.error().Wrap("audit"));
  computed_.LegacyDigest = *sum;
  if (*attested != computed_) {
    return Fail(r, fmt::format("checkpoint attestation mismatch: the {} legacy rows {}..{} no "
                               "longer match what checkpoint {} attested ({} rows {}..{})",
                               computed_.RowCount, computed_.FirstID, computed_.LastID, r.ID,
                               attested->RowCount, attested->FirstID, attested->LastID));
  }
  checkpoint_met_ = true;
  report_.CheckpointID = r.ID;
  report_.CheckpointAt = r.CreatedAt;
  return base::Ok();
}

base::Status ChainWalk::SealStep(const Row& r) {
  auto attested = DecodeSealMeta(r.Metadata);
  if (!attested) {
    return Fail(r, fmt::format("epoch seal metadata unreadable: {}", attested.error().text()));
  }
  // The seal's position is the number of rows before it.
  if (attested->RowCount != index_ || attested->LastHash != prev_hash_) {
    return Fail(r, fmt::format("epoch seal attests {} rows ending {}, chain has {}",
                               attested->RowCount, attested->LastID, index_));
  }
  sealed_ = true;
  report_.SealID = r.ID;
  return base::Ok();
}

base::Status ChainWalk::End() {
  // A head that was never read fails the chain, named by the head's id at its position.
  if (awaiting_head_) {
    return base::Fail(ChainFailure(
        {chain_text_, head_->ID, index_, fmt::format("trusted head {} not found", head_->ID)}));
  }
  if (report_.LegacyRows >= 1 && !checkpoint_met_) {
    return base::Fail(
        ChainFailure({chain_text_, computed_.LastID, report_.LegacyRows - 1,
                      fmt::format("{} legacy (canon v1) rows are not attested by any checkpoint",
                                  report_.LegacyRows)}));
  }
  // The watcher's final judgement runs only after every other end check has passed.
  if (watcher_ != nullptr) return watcher_->Ended(report_);
  return base::Ok();
}

std::string Report::Legacy() const {
  std::string checkpoint = "no checkpoint (no legacy rows)";
  if (!CheckpointID.empty()) {
    std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(CheckpointAt));
    checkpoint = fmt::format("attested by checkpoint {} ({:04d}-{:02d}-{:02d})", CheckpointID,
                             static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                             static_cast<unsigned>(day.day()));
  }
  // The checkpoint's created_at is floored to a UTC date.
  return fmt::format("{} legacy rows {}", LegacyRows, checkpoint);
}

std::string Report::String() const {
  std::string seal = SealID.empty() ? "" : fmt::format("; pre-tenancy epoch sealed by {}", SealID);
  return fmt::format("{} chain(s); {}; {} rows individually verified{}; chain ok", Chains, Legacy(),
                     VerifiedRows, seal);
}

std::string ChainError::String() const {
  return fmt::format("audit: {}: {} at {} (row {})", Chain, Reason, RowID, Index);
}

base::Error ChainFailure(ChainError e) {
  std::string text = e.String();
  return base::Error::WithDetail(std::move(text), std::move(e));
}

// Only counts are summed. LegacyRows and the checkpoint and seal fields stay as `total` already
// has them.
void AddChain(Report& total, const Report& chain) {
  total.TotalRows += chain.TotalRows;
  total.VerifiedRows += chain.VerifiedRows;
  total.Chains += chain.Chains;
  total.ContinuedChains += chain.ContinuedChains;
  total.HeadRows += chain.HeadRows;
  total.NewRows += chain.NewRows;
}

}  // namespace av::audit
