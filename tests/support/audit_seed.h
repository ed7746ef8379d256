// The platform's audit-log writer in miniature, for tests, the demo and benchmarks: creates
// the action_logs table, writes chains of rows hashed exactly as the platform hashes them,
// and can build each kind of damage the verifier must find.
//
// It computes every key, hash and digest itself with OpenSSL, and writes canonical JSON with
// the test support's own writer (canonical_json.h), so that a fault in the verifier's hashing
// or canonical form cannot hide on both sides.
#ifndef AUDIT_VERIFY_TESTS_SUPPORT_AUDIT_SEED_H_
#define AUDIT_VERIFY_TESTS_SUPPORT_AUDIT_SEED_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/row.h"
#include "audit/signer.h"

namespace av::testing_support {

// One row of action_logs as it will be inserted.
struct SeedRow {
  std::string id;
  std::string entity_type = "post";
  std::optional<std::string> entity_id;
  std::string action = "post.update";
  std::string actor = "user:7";
  std::optional<std::string> before;  // JSON text as written to the jsonb column
  std::optional<std::string> after;
  std::optional<std::string> metadata;
  std::string result = "success";
  std::optional<std::string> error;
  std::string prev_hash;
  std::string hash;
  int64_t key_version = 2;
  int64_t canon_version = 2;
  std::optional<std::string> workspace;  // NULL for pre-tenancy rows
  int epoch = 0;
  int64_t created_micros = 0;  // UTC microseconds since 1970
  int offset_minutes = 0;      // the time zone offset the created_at literal is written in
};

// The row as the chain query hands it to the verifier: NULL texts empty, JSON as written.
// The row views `s`, which must outlive it.
audit::Row AsRow(const SeedRow& s);

// The created_at literal of a row: its instant written in its offset, e.g.
// "2025-03-14 14:30:00.000137+05:30".
std::string TimeLiteral(int64_t micros, int offset_minutes);

// The audit key of `version` as the platform's keyring makes it from `master`: version 1 is
// the master itself, version 2 HKDF-SHA-256(master, salt "tallowfen/drv/v7",
// info "audit-hmac/v2"); any other version gets a key no keyring knows.
std::string SeedAuditKey(std::string_view master, int64_t version);

// The key a chain's rows are hashed with: the audit key of `version` for the pre-tenancy
// chain (`workspace` empty), else HKDF-SHA-256 of it with no salt and info
// "audit:" + workspace.
std::string SeedChainKey(std::string_view master, int64_t version, std::string_view workspace);

// HMAC-SHA-256 of `data` under `key`, as 64 lower-case hex digits.
std::string SeedHmacHex(std::string_view key, std::string_view data);

// A signer holding the audit keys versions 1 and 2 that the platform's keyring derives from
// `master` (computed with SeedAuditKey, not the keyring); version 2 is active.
class SeedSigner : public audit::Signer {
 public:
  explicit SeedSigner(std::string_view master) {
    keys_[1] = SeedAuditKey(master, 1);
    keys_[2] = SeedAuditKey(master, 2);
  }
  int64_t ActiveAuditVersion() const override { return 2; }
  std::optional<std::string_view> AuditKey(int64_t version) const override {
    auto it = keys_.find(version);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<int64_t, std::string> keys_;
};

// The time between two rows of a chain that ChainWriter writes unless told otherwise.
inline constexpr int64_t kRowStepMicros = 1000137;

// Writes one chain row by row, linking and hashing as the platform does.
class ChainWriter {
 public:
  // A writer of the pre-tenancy chain (workspace empty) or of a workspace's chain. Row times
  // start at `start_micros` and advance `step_micros` per row.
  ChainWriter(std::string master, std::string workspace, int64_t start_micros,
              int64_t step_micros = kRowStepMicros);

  // Rows go to `sink` as they are made instead of being kept (for very long chains).
  void StreamTo(std::function<void(const SeedRow&)> sink) { sink_ = std::move(sink); }

  // A legacy (canon version 1) row with an opaque hash; `edit` may change it before it is
  // linked.
  SeedRow& Legacy(std::string id, const std::function<void(SeedRow&)>& edit = {});

  // A current row hashed under its key version; `edit` may change it before it is linked and
  // hashed.
  SeedRow& Current(std::string id, const std::function<void(SeedRow&)>& edit = {});

  // A checkpoint attesting every legacy row so far; `edit_meta` may change the metadata
  // JSON text before the row is hashed.
  SeedRow& Checkpoint(std::string id, const std::function<void(std::string&)>& edit_meta = {});

  // An epoch seal attesting every row so far; `row_count_delta` is added to the count.
  SeedRow& Seal(std::string id, int64_t row_count_delta = 0);

  // The rows written (empty when streaming).
  std::vector<SeedRow>& rows() { return rows_; }
  const std::string& last_hash() const { return last_hash_; }

 private:
  SeedRow NewRow(std::string id);
  SeedRow& Emit(SeedRow r);

  std::string master_;
  std::string workspace_;
  int64_t next_micros_;
  int64_t step_micros_;
  int64_t count_ = 0;
  std::string last_hash_;
  std::string last_id_;
  int64_t legacy_count_ = 0;
  std::string legacy_first_, legacy_last_, legacy_last_hash_;
  std::string legacy_forms_;  // stored forms of the legacy rows so far, each ending in \n
  std::function<void(const SeedRow&)> sink_;
  std::vector<SeedRow> rows_;
  SeedRow streamed_;  // the last row handed to the sink
};

// The damage a seeded log can carry: each is a way the log can be altered that the verifier
// must name.
enum class Fault {
  kNone,
  kFirstRowPrevHash,       // the pre-tenancy chain's first row links to a hash
  kDeletedRow,             // current pre-tenancy row P2 removed
  kChangedMetadata,        // w-b's second row's metadata changed after hashing
  kSwappedHashes,          // the hashes of w-a's second and third rows swapped
  kUnknownKeyVersion,      // w-a's second row hashed under key version 9
  kCanonVersion3,          // w-a's second row has canon_version 3
  kLegacyInWorkspace,      // w-a's second row is a legacy row
  kLegacyAfterCheckpoint,  // a legacy row L9 right after the checkpoint
  kMissingCheckpoint,      // no checkpoint row
  kCheckpointUpperDigest,  // the checkpoint's legacy_digest in capital hex
  kSecondCheckpoint,       // a second checkpoint C2 after P2
  kSealCountMismatch,      // the seal attests one row fewer than came before it
  kRowAfterSeal,           // a well-linked current row P9 after the seal
  kForeignRow,             // w-b's first row copied to the end of w-a's chain, relinked
  kNullWorkspace,          // an epoch-1 row with a NULL workspace_id
};

// Where the verifier must find a fault of the standard log: the chain's name, the failing
// row's id and position from 0 in its chain, and the reason. Every fault but kNone and
// kNullWorkspace (which no chain walk sees: the chains' listing refuses it) has one.
struct FaultFinding {
  Fault fault;
  std::string chain;
  std::string row_id;
  int64_t index;
  std::string reason;
};

// The finding of every fault the chain walk names, in the order of the Fault enumeration.
const std::vector<FaultFinding>& FaultFindings();

// The fault of a name ("none", "first-row-prev-hash", "deleted-row", ...), or nullopt.
std::optional<Fault> ParseFault(std::string_view name);
// Every fault name, for usage texts.
std::vector<std::string> FaultNames();

// The standard log, with `fault` applied. Pre-tenancy chain (key version 2 unless noted):
// L1, L2 (legacy), P1 (current), L3 (legacy), C1 (checkpoint of L1..L3), P2, P3 (current),
// S1 (seal); then the chains of workspaces "w-a", "w-b", "w-c", three current rows each
// (ids "<ws>-1".."<ws>-3"). Rows mix NULL and non-NULL before_state, entity_id and
// error_msg, metadata written with extra white space, unsorted members and 1.0, and
// created_at literals in UTC and in +05:30. The pre-tenancy chain starts 2025-03-14 09:00
// UTC, the workspace chains a day later an hour apart; a chain's rows are `step_micros`
// apart, so that a step of days spreads every chain over several months.
std::vector<SeedRow> StandardLog(std::string_view master, Fault fault = Fault::kNone,
                                 int64_t step_micros = kRowStepMicros);

// How CreateAuditTables lays out an action_logs table.
enum class LogLayout {
  kPlain,        // one ordinary table
  kPartitioned,  // range-partitioned by created_at: one partition per month of January to
                 // May 2025 (UTC), and a default partition for every other time
};

// Creates the schemas "public" and "sandbox" with an empty action_logs table each (and the
// result type they share) in the database at `url`, laid out as `layout` says; the
// partitioned table's primary key is (id, created_at), since a partitioned table's unique
// keys must hold its partition key. Throws on failure.
void CreateAuditTables(std::string_view url, LogLayout layout = LogLayout::kPlain);

// Inserts rows into `schema`.action_logs in one COPY. Throws on failure.
void InsertRows(std::string_view url, std::string_view schema, const std::vector<SeedRow>& rows);

// Streams rows into `schema`.action_logs: `produce` is handed a sink to call for each row.
// Throws on failure.
void CopyRows(std::string_view url, std::string_view schema,
              const std::function<void(const std::function<void(const SeedRow&)>&)>& produce);

// Makes every read of public.action_logs sleep `seconds` at each row whose id is in `ids` (an
// SQL list of quoted ids, e.g. "'w2-2', 'w3-2'"), so that tests can act while a chain query
// runs. The table stays an ordinary table, as the verifier requires: its result column
// becomes a composite of the result and the row's id, whose cast to text (the chain query
// reads result::text) sleeps on those rows and gives the result's text. Throws on failure.
void PauseReadsAt(std::string_view url, std::string_view ids, int seconds);

}  // namespace av::testing_support

#endif  // AUDIT_VERIFY_TESTS_SUPPORT_AUDIT_SEED_H_
