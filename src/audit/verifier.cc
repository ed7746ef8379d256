#include "audit/verifier.h"

#include <openssl/crypto.h>

#include <chrono>

#include <fmt/format.h>

namespace audit {
namespace {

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

base::Status ChainWalk::Fail(const row& r, std::string reason, Explanation explain) const {
  if (explain.kind == Explanation::Kind::kNone) {
    explain.kind = Explanation::Kind::kNeighbours;
    explain.PrevRowID = prev_id_;
    explain.PrevRowHash = prev_hash_;
    explain.RowPrevHash = r.PrevHash;
    explain.RowHash = r.Hash;
  }
  // No keyed hash has recomputed yet: a mismatch here is on the chain's first keyed row.
  const bool first_keyed = explain.kind == Explanation::Kind::kHash && report_.VerifiedRows == 0;
  return base::Fail(chainFailure({chain_text_, std::string(r.ID), index_, std::move(reason),
                                  std::move(explain), first_keyed}));
}

const std::optional<std::string>& ChainWalk::Key(int64_t version) {
  auto it = keys_.find(version);
  if (it == keys_.end()) it = keys_.emplace(version, chainKey(signer_, version, chain_)).first;
  return it->second;
}

base::Status ChainWalk::Step(const row& r) {
  report_.TotalRows++;
  if (sealed_) return Fail(r, fmt::format("row after the epoch seal {}", report_.SealID));
  if (r.PrevHash != prev_hash_) {
    return Fail(r, "chain break: prev_hash does not match the previous row's hash");
  }
  switch (r.CanonVersion) {
    case 1: {
      if (chain_.Epoch != 0) return Fail(r, "legacy (canon v1) row in a workspace chain");
      if (checkpoint_met_) {
        return Fail(r, fmt::format("legacy (canon v1) row after checkpoint {}",
                                   report_.CheckpointID));
      }
      if (auto st = addToDigest(digest_, r); !st) {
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
    default:
      return Fail(r, fmt::format("unknown canon_version {}", r.CanonVersion));
  }
  if (watcher_ != nullptr) {
    if (auto st = watcher_->Verified(r, index_); !st) return st;
  }
  prev_hash_ = r.Hash;
  prev_id_ = r.ID;
  index_++;
  return base::Ok();
}

base::Status ChainWalk::Current(const row& r) {
  const std::optional<std::string>& key = Key(r.KeyVersion);
  if (!key) return Fail(r, fmt::format("no key for key_version {}", r.KeyVersion));
  auto hash = hasher_.Hash(*key, r);
  if (!hash) {
    return Fail(r, fmt::format("row is not canonicalizable: {}", hash.error().text()));
  }
  if (!HashesEqual(*hash, r.Hash)) return Fail(r, "hash mismatch", Mismatch(r, std::string(*hash)));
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

Explanation ChainWalk::Mismatch(const row& r, std::string computed) const {
  // The form is made again only here, on the way out, so the walk of a sound chain pays
  // nothing for the explanation; it is the same function of the same row that was hashed.
  Explanation x;
  x.kind = Explanation::Kind::kHash;
  x.Hashed = r.PrevHash;
  x.KeyVersion = r.KeyVersion;
  x.StoredHash = r.Hash;
  x.ComputedHash = std::move(computed);
  if (auto form = canonicalRow(r)) x.Hashed += *form;
  return x;
}

base::Status ChainWalk::CheckpointStep(const row& r) {
  if (checkpoint_met_) {
    return Fail(r, fmt::format("second checkpoint (first is {})", report_.CheckpointID));
  }
  auto attested = decodeCheckpointMeta(r.Metadata);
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

base::Status ChainWalk::SealStep(const row& r) {
  auto attested = decodeSealMeta(r.Metadata);
  if (!attested) {
    return Fail(r, fmt::format("epoch seal metadata unreadable: {}", attested.error().text()));
  }
  // TotalRows counts the seal itself; written this way round so no attested count, however
  // large, overflows.
  if (attested->RowCount != report_.TotalRows - 1 || attested->LastHash != prev_hash_) {
    return Fail(r, fmt::format("epoch seal attests {} rows ending {}, chain has {}",
                               attested->RowCount, attested->LastID, report_.TotalRows - 1));
  }
  sealed_ = true;
  report_.SealID = r.ID;
  return base::Ok();
}

base::Status ChainWalk::End() {
  if (report_.LegacyRows >= 1 && !checkpoint_met_) {
    return base::Fail(chainFailure(
        {chain_text_, computed_.LastID, report_.LegacyRows - 1,
         fmt::format("{} legacy (canon v1) rows are not attested by any checkpoint",
                     report_.LegacyRows)}));
  }
  if (watcher_ != nullptr) return watcher_->Ended(report_);
  return base::Ok();
}

std::string Report::String() const {
  std::string checkpoint = "no checkpoint (no legacy rows)";
  if (!CheckpointID.empty()) {
    std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(CheckpointAt));
    checkpoint = fmt::format("attested by checkpoint {} ({:04d}-{:02d}-{:02d})", CheckpointID,
                             static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                             static_cast<unsigned>(day.day()));
  }
  std::string seal = SealID.empty() ? "" : fmt::format("; pre-tenancy epoch sealed by {}", SealID);
  return fmt::format("{} chain(s); {} legacy rows {}; {} rows individually verified{}; chain ok",
                     Chains, LegacyRows, checkpoint, VerifiedRows, seal);
}

std::string ChainError::String() const {
  return fmt::format("audit: {}: {} at {} (row {})", Chain, Reason, RowID, Index);
}

base::Error chainFailure(ChainError e) {
  std::string text = e.String();
  return base::Error::WithDetail(std::move(text), std::move(e));
}

void addChain(Report& total, const Report& chain) {
  total.TotalRows += chain.TotalRows;
  total.VerifiedRows += chain.VerifiedRows;
  total.Chains += chain.Chains;
}

}  // namespace audit
