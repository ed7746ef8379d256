// The chain verifier: walks each chain of the audit log in written order and proves that no
// row was changed, inserted, removed or moved. Rows come from the caller, one at a time, so
// the walk knows nothing of where they are stored; any number of walks may run at once.
#ifndef AUDIT_VERIFY_AUDIT_VERIFIER_H_
#define AUDIT_VERIFY_AUDIT_VERIFIER_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "audit/chain.h"
#include "audit/checkpoint.h"
#include "audit/row.h"
#include "audit/row_hash.h"
#include "audit/signer.h"
#include "audit/watcher.h"
#include "base/error.h"

namespace av::audit {

// The result of verifying one chain or all of them.
struct Report {
  int64_t TotalRows = 0;       // rows read, a failing row included
  int64_t LegacyRows = 0;      // legacy rows taken into the legacy digest
  int64_t VerifiedRows = 0;    // current rows whose hash recomputed
  std::string CheckpointID{};  // the checkpoint row met; empty if none
  Time CheckpointAt{};         // its created_at
  std::string SealID{};        // the epoch seal row met; empty if none
  int64_t Chains = 0;          // chains verified
  // Chains taken up at a trusted head (ChainHead) rather than read from their first row,
  // the rows up to and including those heads (counted by the caller, not read), and the
  // rows read after them; the latter are also in TotalRows.
  int64_t ContinuedChains = 0;
  int64_t HeadRows = 0;
  int64_t NewRows = 0;

  // The report line: "<Chains> chain(s); <Legacy()>; <VerifiedRows> rows individually
  // verified[; pre-tenancy epoch sealed by <SealID>]; chain ok".
  std::string String() const;

  // "<LegacyRows> legacy rows <checkpoint>", the checkpoint part naming the checkpoint and
  // its day, or saying there is none.
  std::string Legacy() const;
};

// What the walk compared when a row failed, for a person looking into the failure. It holds
// row data and hashes only: never a key, nor anything derived from one but the hash itself.
struct Explanation {
  enum class Kind {
    kNone,        // nothing row against row (e.g. a chain that ended without a checkpoint)
    kHash,        // a hash mismatch: Hashed, KeyVersion, StoredHash, ComputedHash
    kNeighbours,  // any other failing row: PrevRowID, PrevRowHash, RowPrevHash, RowHash
  };
  Kind kind = Kind::kNone;
  // The bytes the keyed hash covers: the row's prev_hash followed by its canonical row form.
  std::string Hashed;
  int64_t KeyVersion = 0;
  std::string StoredHash;
  std::string ComputedHash;
  // The row before the failing one in the chain (both empty at its start), and the
  // failing row's own link and hash.
  std::string PrevRowID;
  std::string PrevRowHash;
  std::string RowPrevHash;
  std::string RowHash;
};

// A verification failure: which chain, which row (id and position from 0) and why. Carried
// as the detail of the error a walk returns; its text is
// "audit: <Chain>: <Reason> at <RowID> (row <Index>)".
struct ChainError {
  std::string Chain;
  std::string RowID;
  int64_t Index = 0;
  std::string Reason;
  Explanation Explain{};  // what was compared; not part of the text
  // The failure is a hash mismatch on the first row of the chain whose keyed hash was
  // checked (Explain.KeyVersion names its key): a wrong key fails there just as an edited
  // row does. Not part of the text.
  bool FirstKeyed = false;

  std::string String() const;
};

// The reason of a row whose prev_hash is not the hash of the row before it in the chain.
inline constexpr std::string_view kChainBreak =
    "chain break: prev_hash does not match the previous row's hash";

// The error of a failed proof, carrying `e` as its ChainError detail.
base::Error ChainFailure(ChainError e);

// A verified chain's report, or the failure: a ChainError (with report holding the counts
// up to and including the failing row), or the error that stopped the rows from being read.
struct Outcome {
  Report report;
  base::Status status;
};

// Where an earlier walk left a chain it verified to its end: the chain's last row then (its
// head) and what the walk knew there, so that a later walk can take the chain up at the head
// without reading the rows before it again.
struct ChainHead {
  int64_t Rows = 0;          // the chain's length, the head included; at least 1
  std::string ID{};          // the head row's id
  std::string Hash{};        // its hash
  Time CreatedAt{};          // its created_at: with its id, where it sorts in the chain
  std::string RecordedAt{};  // when the head was recorded, for messages
  // The pre-tenancy chain's walk at the head: the legacy rows before it, the checkpoint and
  // the seal met (empty when none). A walk can take the chain up only when the legacy digest
  // is no longer needed: no legacy rows, or a checkpoint already met (Resumable).
  int64_t LegacyRows = 0;
  std::string CheckpointID{};
  Time CheckpointAt{};
  std::string SealID{};
};

// Whether a walk can take a chain up at `head`.
bool Resumable(const ChainHead& head);

// Where a run takes chains up at trusted heads instead of reading them from their first row.
class HeadSource {
 public:
  virtual ~HeadSource() = default;

  // The head to take `chain` up at (Resumable), or nullopt to read the chain from its first
  // row. Safe to call from several threads.
  virtual std::optional<ChainHead> HeadOf(const Chain& chain) const = 0;
};

// The state of one walk over one chain. Feed every row of the chain, in written order, to
// Step, then call End once the rows have run out. The first failure ends the walk: the
// caller stops feeding rows then. A walk belongs to one thread; walks share nothing but the
// signer, which is immutable.
class ChainWalk {
 public:
  // A walk over `chain`, hashing with `signer`'s keys. `watcher`, when given, is shown each
  // row the walk has verified and the verified end, and may fail them in turn. All three must
  // outlive the walk.
  ChainWalk(const Signer& signer, const Chain& chain, ChainWatcher* watcher = nullptr);

  // A walk that takes `chain` up at `head` (Resumable): the first row fed must be the head
  // itself, whose keyed hash is recomputed and whose id and hash must be the recorded ones;
  // every later row is walked as in a walk from the chain's start, continuing the head's hash
  // and position. A head that is missing or replaced fails the walk with a ChainError at the
  // head's position:
  //   "the trusted head H is not a current (canon v2) row", "row in place of the trusted
  //   head H", "the trusted head no longer has its recorded hash", "trusted head H not found"
  // The report counts the head in HeadRows and ContinuedChains, not in TotalRows.
  ChainWalk(const Signer& signer, const Chain& chain, const ChainHead& head,
            ChainWatcher* watcher = nullptr);

  // Tag of a walk over a later part of a chain.
  struct LaterPart {};

  // A walk over a part of the workspace chain `chain` that begins after the chain's first row
  // (audit/part_walk.h): the first row's link is not checked, since the row before it is not
  // read here, and indexes count from the part's first row; every row is otherwise walked as
  // in a walk from the chain's start. The report counts no chain.
  ChainWalk(const Signer& signer, const Chain& chain, LaterPart, ChainWatcher* watcher = nullptr);

  // Checks one row, in chain order, then has the watcher look at it; the failure is a
  // ChainError or the watcher's.
  base::Status Step(const Row& r);

  // Checks what can only be judged once the chain has ended, then has the watcher look at the
  // end; the failure is a ChainError or the watcher's.
  base::Status End();

  // The counts so far: after a failure they include the failing row.
  Report& report() { return report_; }

 private:
  base::Status Fail(const Row& r, std::string reason, Explanation explain = {}) const;
  // What a hash mismatch of `r` compared: the hashed bytes and both hashes.
  Explanation Mismatch(const Row& r, std::string computed) const;
  base::Status Current(const Row& r);
  // The keyed hash of `r` recomputed and compared with its own; the failure is a ChainError.
  base::Status KeyedHash(const Row& r);
  base::Status HeadStep(const Row& r);
  base::Status CheckpointStep(const Row& r);
  base::Status SealStep(const Row& r);
  const std::optional<std::string>& Key(int64_t version);

  const Signer& signer_;
  const Chain& chain_;
  const std::string chain_text_;
  ChainWatcher* const watcher_;
  Report report_;
  std::string prev_hash_;
  std::string prev_id_;  // the id of the row whose hash prev_hash_ is
  int64_t index_ = 0;
  LegacyDigest digest_;
  CheckpointMeta computed_;
  bool checkpoint_met_ = false;
  bool sealed_ = false;
  // A walk over a later part: its first row's link is left to the caller.
  bool unlinked_ = false;
  // The head a resumed walk takes the chain up at; `awaiting_head_` until it was fed.
  std::optional<ChainHead> head_;
  bool awaiting_head_ = false;
  // Chain keys by key version, derived once per chain: the signer never changes.
  std::map<int64_t, std::optional<std::string>> keys_;
  RowHasher hasher_;
};

// Adds a later chain's counts to `total`: rows, chains and the counts of continued chains;
// the checkpoint and seal are the pre-tenancy chain's and stay as they are.
void AddChain(Report& total, const Report& chain);

}  // namespace av::audit

#endif  // AUDIT_VERIFY_AUDIT_VERIFIER_H_
