/*
 * Verifies each chain of the audit log by reading its rows in written order and passing them one
 * at a time to a ChainWalk. Each row must carry the previous row's hash as its prev_hash. Legacy
 * rows (canon version 1) feed a running digest, which the pre-tenancy chain's single checkpoint
 * row must attest. Current rows (canon version 2) have their keyed hash recomputed under a
 * per-chain key. A seal row fixes the count and last hash of the rows before it, and no row may
 * follow it. Verify walks the pre-tenancy chain first, then each workspace chain, and stops at the
 * first failure.
 */
#include "audit/seal.h"

#include <openssl/crypto.h>

#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "audit/checkpoint.h"
#include "audit/writer.h"

namespace audit {
namespace {

// NULL text columns come back as empty strings through COALESCE, which matches the Row rule that
// empty means NULL. JSON columns are cast to text, so the raw fields hold the database's own text
// of each value.
constexpr std::string_view kSelectRows =
    "\n\tSELECT id, entity_type, COALESCE(entity_id, ''), action, actor,"
    "\n\t       before_state::text, after_state::text, metadata::text, result::text, "
    "COALESCE(error_msg, ''),"
    "\n\t       prev_hash, hash, key_version, canon_version, created_at, "
    "COALESCE(workspace_id, '')"
    "\n\tFROM action_logs";
// id breaks ties between rows with equal created_at, so rows written in the same microsecond
// always come back in one fixed order.
constexpr std::string_view kOrderRows = " ORDER BY created_at ASC, id ASC";
// Only epoch 1 rows belong to workspace chains. ORDER BY 1 fixes the workspace order in which
// Verify walks them.
constexpr std::string_view kListChains =
    "SELECT DISTINCT workspace_id FROM action_logs WHERE epoch = 1 ORDER BY 1";

// A current row of the pre-tenancy chain with this entity type is judged as a checkpoint or a seal
// only for the two actions below. With any other action it is hashed like an ordinary row.
constexpr std::string_view kMarkerEntity = "audit_chain";
constexpr std::string_view kCheckpointAction = "audit.checkpoint";
constexpr std::string_view kSealAction = "audit.epoch_seal";

// Equal length and equal bytes, the bytes compared without an early exit.
bool HashesEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The state of one walk over one chain.
class ChainWalk {
 public:
  // The chain's text is formatted once, so each failure can name it. Chains starts at 1 because
  // this report covers one chain.
  ChainWalk(const Signer& signer, const Chain& chain)
      : signer_(signer), chain_(chain), chain_text_(chain.String()) {
    report_.Chains = 1;
  }

  // Checks one row, in chain order; the failure is a ChainError.
  base::Status Step(const row& r);

  // Checks what can only be judged once the chain has ended.
  base::Status End();

  Report& report() { return report_; }

 private:
  base::Status Fail(const row& r, std::string reason) const {
    return base::Fail(chainFailure({chain_text_, r.ID, index_, std::move(reason)}));
  }
  base::Status Current(const row& r);
  base::Status CheckpointStep(const row& r);
  base::Status SealStep(const row& r);
  const std::optional<std::string>& Key(int64_t version);

  const Signer& signer_;
  const Chain& chain_;
  const std::string chain_text_;
  Report report_;
  // Hash of the last accepted row. It is empty at the start, so a chain's first row must have an
  // empty PrevHash.
  std::string prev_hash_;
  // Position of the next row from 0. It advances only when a row is accepted.
  int64_t index_ = 0;
  legacyDigest digest_;
  // What the walk itself saw of the legacy rows. It is compared as a whole with the checkpoint's
  // attestation.
  checkpointMeta computed_;
  bool checkpoint_met_ = false;
  bool sealed_ = false;
  // Chain keys by key version, derived once per chain: the signer never changes.
  std::map<int64_t, std::optional<std::string>> keys_;
};

// A nullopt result is cached too, so the signer is asked about an unknown version only once.
// std::map references stay valid across later emplaces, so the returned reference survives further
// calls.
const std::optional<std::string>& ChainWalk::Key(int64_t version) {
  auto it = keys_.find(version);
  if (it == keys_.end()) it = keys_.emplace(version, chainKey(signer_, version, chain_)).first;
  return it->second;
}

base::Status ChainWalk::Step(const row& r) {
  // Counted before any check, so a failing row is included, as Report promises.
  report_.TotalRows++;
  if (sealed_) return Fail(r, fmt::format("row after the epoch seal {}", report_.SealID));
  // Example: if a row is deleted, the next row's PrevHash names a hash this walk never accepted,
  // and the walk fails here at that next row.
  if (r.PrevHash != prev_hash_) {
    return Fail(r, "chain break: prev_hash does not match the previous row's hash");
  }
  switch (r.CanonVersion) {
    case 1: {
      // Legacy rows may appear only in the pre-tenancy chain (Epoch 0), and only before its
      // checkpoint.
      if (chain_.Epoch != 0) return Fail(r, "legacy (canon v1) row in a workspace chain");
      if (checkpoint_met_) {
        return Fail(r, fmt::format("legacy (canon v1) row after checkpoint {}",
                                   report_.CheckpointID));
      }
      if (auto st = addToDigest(digest_, r); !st) {
        return Fail(r, fmt::format("legacy row is not canonicalizable: {}", st.error().text()));
      }
      // Example: legacy rows a, b and c leave FirstID a, LastID c, RowCount 3 and c's hash as
      // LastHash. The checkpoint must attest exactly these values.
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
  // prev_hash_ is a std::string, so the link outlives the Row views that the next scan overwrites.
  prev_hash_ = r.Hash;
  index_++;
  return base::Ok();
}

base::Status ChainWalk::Current(const row& r) {
  const std::optional<std::string>& key = Key(r.KeyVersion);
  // Without a key the row cannot be checked, so an unknown key version fails the chain.
  if (!key) return Fail(r, fmt::format("no key for key_version {}", r.KeyVersion));
  auto hash = signV2(*key, r);
  if (!hash) {
    return Fail(r, fmt::format("row is not canonicalizable: {}", hash.error().text()));
  }
  if (!HashesEqual(*hash, r.Hash)) return Fail(r, "hash mismatch");
  report_.VerifiedRows++;
  // Markers are recognised only after their own hash has verified, so a forged marker fails first
  // as a hash mismatch.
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

// Only one checkpoint is allowed. It must attest exactly the legacy rows walked so far.
base::Status ChainWalk::CheckpointStep(const row& r) {
  if (checkpoint_met_) {
    return Fail(r, fmt::format("second checkpoint (first is {})", report_.CheckpointID));
  }
  auto attested = decodeCheckpointMeta(r.Metadata);
  if (!attested) {
    return Fail(r, fmt::format("checkpoint metadata unreadable: {}", attested.error().text()));
  }
  // These fields are filled just before the comparison, so computed_ only ever matches an
  // attestation made over the full legacy prefix.
  computed_.CoversCanonVersion = 1;
  auto sum = digest_.HexSum();
  // A digest failure carries no row or chain position and is not reported as a ChainError.
  if (!sum) return base::Fail(sum.error().Wrap("audit"));
  computed_.LegacyDigest = *sum;
  if (*attested != computed_) {
    return Fail(r, fmt::format("checkpoint attestation mismatch: the {} legacy rows {}..{} no "
                               "longer match what checkpoint {} attested ({} rows {}..{})",
                               computed_.RowCount, computed_.FirstID, computed_.LastID, r.ID,
                               attested->RowCount, attested->FirstID, attested->LastID));
  }
  // From here on, Step rejects any further legacy row.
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

// Only once the chain has ended can it be known that no checkpoint follows the legacy rows. A
// chain with no legacy rows needs no checkpoint.
base::Status ChainWalk::End() {
  if (report_.LegacyRows >= 1 && !checkpoint_met_) {
    return base::Fail(chainFailure(
        {chain_text_, computed_.LastID, report_.LegacyRows - 1,
         fmt::format("{} legacy (canon v1) rows are not attested by any checkpoint",
                     report_.LegacyRows)}));
  }
  return base::Ok();
}

}  // namespace

std::string Report::String() const {
  std::string checkpoint = "no checkpoint (no legacy rows)";
  if (!CheckpointID.empty()) {
    // Flooring to whole days yields the checkpoint's UTC calendar date. Only the date is shown.
    std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(CheckpointAt));
    checkpoint = fmt::format("attested by checkpoint {} ({:04d}-{:02d}-{:02d})", CheckpointID,
                             static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                             static_cast<unsigned>(day.day()));
  }
  std::string seal = SealID.empty() ? "" : fmt::format("; pre-tenancy epoch sealed by {}", SealID);
  return fmt::format("{} chain(s); {} legacy rows {}; {} rows individually verified{}; chain ok",
                     Chains, LegacyRows, checkpoint, VerifiedRows, seal);
}

// Formatted once, when the failure is made, by chainFailure.
std::string ChainError::Text() const {
  return fmt::format("audit: {}: {} at {} (row {})", Chain, Reason, RowID, Index);
}

base::Error chainFailure(ChainError e) {
  std::string text = e.Text();
  // The structured ChainError travels as the error's detail, so callers can read its fields
  // without parsing the text.
  return base::Error::WithDetail(std::move(text), std::move(e));
}

// Both filters reference $1, so every chain query takes exactly one argument. For the pre-tenancy
// chain that argument must be NULL; a non-empty workspace there matches no row.
std::string_view chainFilter(const Chain& chain) {
  return chain.Epoch == 0 ? " WHERE epoch = 0 AND $1::text IS NULL"
                          : " WHERE epoch = 1 AND workspace_id = $1";
}

pgdb::Arg nullIfEmpty(std::string_view text) {
  if (text.empty()) return pgdb::Arg(nullptr);
  return pgdb::Arg(text);
}

std::string chainQuery(const Chain& chain) {
  std::string sql(kSelectRows);
  sql += chainFilter(chain);
  sql += kOrderRows;
  return sql;
}

// Every way out returns the report so far alongside the status. A single Row is reused, and each
// scan overwrites it.
Outcome VerifyChain(const pgdb::Context& ctx, pgdb::DB& db, const Signer& signer,
                    const Chain& chain) {
  ChainWalk walk(signer, chain);
  auto rows = db.Query(ctx, chainQuery(chain), {nullIfEmpty(chain.Workspace)});
  if (!rows) return {walk.report(), base::Fail(rows.error().Wrap("audit: read chain"))};
  pgdb::Rows& stream = **rows;  // closed on every way out by its owner
  row r;
  while (stream.Next()) {
    if (auto st = scanRow(stream, r); !st) return {walk.report(), st};
    if (auto st = walk.Step(r); !st) return {walk.report(), st};
  }
  // Err is read after Close, so a failure that ended Next early is reported rather than taken as
  // the chain's end.
  stream.Close();
  if (auto st = stream.Err(); !st) {
    return {walk.report(), base::Fail(st.error().Wrap("audit: read chain"))};
  }
  return {walk.report(), walk.End()};
}

// A failure in the pre-tenancy chain is returned unchanged. No workspace chain is then walked.
Outcome Verify(const pgdb::Context& ctx, pgdb::DB& db, const Signer& signer) {
  Outcome pre = VerifyChain(ctx, db, signer, PreTenancy);
  if (!pre.status) return pre;
  Report running = pre.report;

  // Every workspace id is read and the stream is closed before any chain is walked, so the listing
  // query is never open during a walk.
  std::vector<std::string> workspaces;
  {
    auto rows = db.Query(ctx, kListChains);
    if (!rows) return {running, base::Fail(rows.error().Wrap("audit: list chains"))};
    pgdb::Rows& stream = **rows;
    std::string id;
    while (stream.Next()) {
      if (auto st = stream.Scan({&id}); !st) {
        stream.Close();
        return {running, st};
      }
      workspaces.push_back(id);
    }
    stream.Close();
    if (auto st = stream.Err(); !st) return {running, st};
  }

  // Only the row and chain counts are summed. Legacy, checkpoint and seal fields stay the
  // pre-tenancy chain's, because workspace chains reject legacy rows and never judge markers. A
  // failing chain's counts are added before returning.
  for (const std::string& id : workspaces) {
    Outcome o = VerifyChain(ctx, db, signer, Chain{1, id});
    running.TotalRows += o.report.TotalRows;
    running.VerifiedRows += o.report.VerifiedRows;
    running.Chains += o.report.Chains;
    if (!o.status) return {running, o.status};
  }
  return {running, base::Ok()};
}

}  // namespace audit
