/*
 * Builds and loads fixed audit-log rows for tests. ChainWriter links rows into one chain: legacy
 * rows get a plain SHA-256 hash, and current rows get an HMAC over prev_hash plus the row's
 * canonical JSON, keyed from a master secret, a key version and the workspace. StandardLog puts
 * together one pre-tenancy chain and three workspace chains, and can inject one named Fault,
 * either before hashing (so the hashes stay consistent) or after it (so they break). FaultFindings
 * pairs faults with the finding a verifier is expected to report. CreateAuditTables creates the
 * tables, CopyRows and InsertRows stream rows in through COPY, and PauseReadsAt slows reads of
 * chosen rows.
 */
#include "support/audit_seed.h"

#include <libpq-fe.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "support/canonical_json.h"
#include "support/pg.h"

namespace av::testing_support {
namespace {

// Lower-case hex, two digits per byte, high nibble first; 0x0f becomes "0f".
std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sum);
  return Hex(sum, sizeof sum);
}

// HKDF-SHA256 with a 32-byte output. An empty salt skips the salt call entirely rather than
// passing a zero-length salt. Any OpenSSL failure throws.
std::string Hkdf(std::string_view ikm, std::string_view salt, std::string_view info) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
  unsigned char out[32];
  size_t len = sizeof out;
  auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      (!salt.empty() &&
       EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), u(salt), static_cast<int>(salt.size())) <= 0) ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), u(ikm), static_cast<int>(ikm.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), u(info), static_cast<int>(info.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), out, &len) <= 0) {
    throw std::runtime_error("seed: HKDF failed");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

// HMAC-SHA256 over a and b joined with no separator, so the chain hash of a row is HMAC(key,
// prev_hash + canonical form).
std::string HmacHex(std::string_view key, std::string_view a, std::string_view b) {
  std::string msg(a);
  msg.append(b);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out, &len) == nullptr) {
    throw std::runtime_error("seed: HMAC failed");
  }
  return Hex(out, len);
}

// A JSON string literal of `s` (valid UTF-8 assumed).
std::string Str(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// The row's time as the row forms write it: UTC, six fractional digits, "Z".
std::string FormTime(int64_t micros) {
  // Floor division for times before the epoch: -1 micros gives secs -1 and frac 999999, never a
  // negative fraction.
  int64_t secs = micros / 1000000, frac = micros % 1000000;
  if (frac < 0) {
    frac += 1000000;
    secs--;
  }
  time_t t = static_cast<time_t>(secs);
  struct tm tm;
  gmtime_r(&t, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}Z", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

// The JSON text of the row's eleven form members (without braces).
std::string FormMembers(const SeedRow& r) {
  // Absent entity_id and error are written as the empty string "", while absent before, after and
  // metadata are written as JSON null. These three hold raw JSON text and are inserted unquoted.
  return fmt::format(
      "\"id\":{},\"entity_type\":{},\"entity_id\":{},\"action\":{},\"actor\":{},"
      "\"before\":{},\"after\":{},\"metadata\":{},\"result\":{},\"error\":{},"
      "\"created_at\":{}",
      Str(r.id), Str(r.entity_type), Str(r.entity_id.value_or("")), Str(r.action), Str(r.actor),
      r.before.value_or("null"), r.after.value_or("null"), r.metadata.value_or("null"),
      Str(r.result), Str(r.error.value_or("")), Str(FormTime(r.created_micros)));
}

// The text that Current hashes; it leaves out the chain fields, which the row's own hash cannot
// cover.
std::string CanonicalForm(const SeedRow& r) { return CanonicalJson("{" + FormMembers(r) + "}"); }

// The stored form adds prev_hash, hash and both versions. Legacy rows feed this form into the
// checkpoint's legacy_digest.
std::string StoredForm(const SeedRow& r) {
  return CanonicalJson(
      fmt::format("{{{},\"prev_hash\":{},\"hash\":{},\"key_version\":{},"
                  "\"canon_version\":{}}}",
                  FormMembers(r), Str(r.prev_hash), Str(r.hash), r.key_version, r.canon_version));
}

}  // namespace

// Absent optionals become empty views, so an absent value and an empty string look the same in the
// resulting Row.
audit::Row AsRow(const SeedRow& s) {
  const auto text = [](const std::optional<std::string>& v) {
    return v ? std::string_view(*v) : std::string_view();
  };
  audit::Row r;
  r.ID = s.id;
  r.EntityType = s.entity_type;
  r.EntityID = text(s.entity_id);
  r.Action = s.action;
  r.Actor = s.actor;
  r.Before = text(s.before);
  r.After = text(s.after);
  r.Metadata = text(s.metadata);
  r.Result = s.result;
  r.Error = text(s.error);
  r.PrevHash = s.prev_hash;
  r.Hash = s.hash;
  r.KeyVersion = s.key_version;
  r.CanonVersion = s.canon_version;
  r.WorkspaceID = text(s.workspace);
  r.CreatedAt = audit::Time(std::chrono::microseconds(s.created_micros));
  return r;
}

// Shifts the instant by the offset, renders it as UTC, then swaps 'T' for a space and the 'Z' for
// the offset. With offset 330, the result ends "+05:30" and still names the same instant; with
// -90, it ends "-01:30".
std::string TimeLiteral(int64_t micros, int offset_minutes) {
  int64_t local = micros + int64_t{offset_minutes} * 60 * 1000000;
  std::string t = FormTime(local);  // "YYYY-MM-DDTHH:MM:SS.ffffffZ"
  t[10] = ' ';
  t.pop_back();
  int off = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return t + fmt::format("{}{:02d}:{:02d}", offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
}

// Version 1 uses the master as is. Version 2 derives a key with a fixed salt and info. Any other
// version still gets a key, derived with the version number in the info.
std::string SeedAuditKey(std::string_view master, int64_t version) {
  if (version == 1) return std::string(master);
  if (version == 2) return Hkdf(master, "tallowfen/drv/v7", "audit-hmac/v2");
  return Hkdf(master, "", fmt::format("unknown audit key {}", version));
}

// An empty workspace (the pre-tenancy chain) uses the version key directly. Each named workspace
// derives its own key from it, so rows moved between workspaces fail their hash check.
std::string SeedChainKey(std::string_view master, int64_t version, std::string_view workspace) {
  std::string key = SeedAuditKey(master, version);
  if (!workspace.empty()) key = Hkdf(key, "", "audit:" + std::string(workspace));
  return key;
}

std::string SeedHmacHex(std::string_view key, std::string_view data) {
  return HmacHex(key, data, "");
}

// The first row gets start_micros, and each later row gets step_micros more.
ChainWriter::ChainWriter(std::string master, std::string workspace, int64_t start_micros,
                         int64_t step_micros)
    : master_(std::move(master)),
      workspace_(std::move(workspace)),
      next_micros_(start_micros),
      step_micros_(step_micros) {}

// n is the number of rows emitted so far, and it varies the optional fields deterministically. For
// n=1: offset 330, entity_id "post-1", before is set, and result is "failure". For n=0: offset 0
// and neither entity_id nor before.
SeedRow ChainWriter::NewRow(std::string id) {
  int64_t n = count_;
  SeedRow r;
  r.id = std::move(id);
  r.epoch = workspace_.empty() ? 0 : 1;
  if (!workspace_.empty()) r.workspace = workspace_;
  r.created_micros = next_micros_;
  next_micros_ += step_micros_;
  r.offset_minutes = n % 2 == 1 ? 330 : 0;
  if (n % 3 != 0) r.entity_id = fmt::format("post-{}", n);
  // Extra spaces and number forms such as 1.0 and 2.50 mean the hash depends on CanonicalJson's
  // rewriting, not on the text as stored.
  if (n % 2 == 1) r.before = R"({ "title" : "old",  "n" : 1.0 })";
  r.after = R"({"title":"new \"quoted\" é\t","tags":["a","b"],"n":2.50})";
  r.metadata = R"({"z": 1.0, "a": {"y": [1, 2.0], "x": "v"},  "ip": "10.0.0.1"})";
  if (n % 4 == 1) {
    r.result = "failure";
    r.error = "upstream timeout";
  }
  return r;
}

// count_, last_hash_ and last_id_ advance here, so the next row links to this one.
SeedRow& ChainWriter::Emit(SeedRow r) {
  count_++;
  last_hash_ = r.hash;
  last_id_ = r.id;
  // When streaming, only the latest row is kept. The returned reference holds until the next Emit,
  // and so does a reference into rows_, which a later push_back may move.
  if (sink_) {
    sink_(r);
    streamed_ = std::move(r);
    return streamed_;
  }
  rows_.push_back(std::move(r));
  return rows_.back();
}

// Legacy rows are always canon and key version 1. Edits run after the hash is set, so an edit to
// prev_hash still leaves the stored hash as it was.
SeedRow& ChainWriter::Legacy(std::string id, const std::function<void(SeedRow&)>& edit) {
  SeedRow r = NewRow(std::move(id));
  r.canon_version = 1;
  r.key_version = 1;
  r.prev_hash = last_hash_;
  r.hash = Sha256Hex("legacy row " + r.id);
  if (edit) edit(r);
  if (legacy_count_ == 0) legacy_first_ = r.id;
  legacy_count_++;
  legacy_last_ = r.id;
  legacy_last_hash_ = r.hash;
  // The stored form is taken after the edit, so the checkpoint attests to each legacy row exactly
  // as emitted.
  legacy_forms_ += StoredForm(r);
  legacy_forms_ += '\n';
  return Emit(std::move(r));
}

// The edit runs before hashing, so an edited key_version or canon_version is hashed consistently;
// the verifier has to catch it from the version itself.
SeedRow& ChainWriter::Current(std::string id, const std::function<void(SeedRow&)>& edit) {
  SeedRow r = NewRow(std::move(id));
  r.prev_hash = last_hash_;
  if (edit) edit(r);
  r.hash = HmacHex(SeedChainKey(master_, r.key_version, workspace_), r.prev_hash, CanonicalForm(r));
  return Emit(std::move(r));
}

// Records how many legacy rows came before the checkpoint, the first and last ids, the last legacy
// hash, and the SHA-256 of their newline-joined stored forms. The legacy counters are never reset,
// so a second checkpoint repeats the same values.
SeedRow& ChainWriter::Checkpoint(std::string id,
                                 const std::function<void(std::string&)>& edit_meta) {
  std::string meta =
      fmt::format(R"({{"covers_canon_version": 1, "row_count": {}, "first_id": {}, "last_id": {}, )"
                  R"("last_hash": {}, "legacy_digest": {}}})",
                  legacy_count_, Str(legacy_first_), Str(legacy_last_), Str(legacy_last_hash_),
                  Str(Sha256Hex(legacy_forms_)));
  // edit_meta changes the attested values before the checkpoint row is hashed, so the checkpoint's
  // own hash stays valid while its claims differ.
  if (edit_meta) edit_meta(meta);
  return Current(std::move(id), [&](SeedRow& r) {
    r.entity_type = "audit_chain";
    r.action = "audit.checkpoint";
    r.entity_id.reset();
    r.before.reset();
    r.metadata = meta;
  });
}

// count_ counts the rows before the seal. In StandardLog that is 7 (L1, L2, P1, L3, C1, P2, P3),
// so a delta of -1 attests 6.
SeedRow& ChainWriter::Seal(std::string id, int64_t row_count_delta) {
  std::string meta =
      fmt::format(R"({{"epoch": "pre-tenancy", "row_count": {}, "last_id": {}, "last_hash": {}}})",
                  count_ + row_count_delta, Str(last_id_), Str(last_hash_));
  return Current(std::move(id), [&](SeedRow& r) {
    r.entity_type = "audit_chain";
    r.action = "audit.epoch_seal";
    r.metadata = meta;
  });
}

namespace {

struct FaultName {
  Fault fault;
  std::string_view name;
};
// ParseFault and FaultNames both read this table; a new Fault needs an entry here to be reachable
// by name.
constexpr FaultName kFaultNames[] = {
    {Fault::kNone, "none"},
    {Fault::kFirstRowPrevHash, "first-row-prev-hash"},
    {Fault::kDeletedRow, "deleted-row"},
    {Fault::kChangedMetadata, "changed-metadata"},
    {Fault::kSwappedHashes, "swapped-hashes"},
    {Fault::kUnknownKeyVersion, "unknown-key-version"},
    {Fault::kCanonVersion3, "canon-version-3"},
    {Fault::kLegacyInWorkspace, "legacy-in-workspace"},
    {Fault::kLegacyAfterCheckpoint, "legacy-after-checkpoint"},
    {Fault::kMissingCheckpoint, "missing-checkpoint"},
    {Fault::kCheckpointUpperDigest, "checkpoint-upper-digest"},
    {Fault::kSecondCheckpoint, "second-checkpoint"},
    {Fault::kSealCountMismatch, "seal-count-mismatch"},
    {Fault::kRowAfterSeal, "row-after-seal"},
    {Fault::kForeignRow, "foreign-row"},
    {Fault::kNullWorkspace, "null-workspace"},
};

// Midnight UTC, 2025-03-14.
constexpr int64_t kLogStart = 1741910400LL * 1000000;
constexpr int64_t kDay = 86400LL * 1000000;

}  // namespace

// Linear search over kFaultNames with an exact, case-sensitive match. An unknown name gives
// nullopt.
std::optional<Fault> ParseFault(std::string_view name) {
  for (const auto& f : kFaultNames) {
    if (f.name == name) return f.fault;
  }
  return std::nullopt;
}

std::vector<std::string> FaultNames() {
  std::vector<std::string> out;
  for (const auto& f : kFaultNames) out.emplace_back(f.name);
  return out;
}

// Each entry gives a fault, the chain it shows up in, the row id, a number and the expected
// message. kNone and kNullWorkspace have no entry.
const std::vector<FaultFinding>& FaultFindings() {
  static const std::vector<FaultFinding> kFindings = {
      {Fault::kFirstRowPrevHash, "pre-tenancy epoch", "L1", 0,
       "chain break: prev_hash does not match the previous row's hash"},
      {Fault::kDeletedRow, "pre-tenancy epoch", "P3", 5,
       "chain break: prev_hash does not match the previous row's hash"},
      {Fault::kChangedMetadata, "workspace w-b", "w-b-2", 1, "hash mismatch"},
      {Fault::kSwappedHashes, "workspace w-a", "w-a-2", 1, "hash mismatch"},
      {Fault::kUnknownKeyVersion, "workspace w-a", "w-a-2", 1, "no key for key_version 9"},
      {Fault::kCanonVersion3, "workspace w-a", "w-a-2", 1, "unknown canon_version 3"},
      {Fault::kLegacyInWorkspace, "workspace w-a", "w-a-2", 1,
       "legacy (canon v1) row in a workspace chain"},
      {Fault::kLegacyAfterCheckpoint, "pre-tenancy epoch", "L9", 5,
       "legacy (canon v1) row after checkpoint C1"},
      {Fault::kMissingCheckpoint, "pre-tenancy epoch", "L3", 2,
       "3 legacy (canon v1) rows are not attested by any checkpoint"},
      {Fault::kCheckpointUpperDigest, "pre-tenancy epoch", "C1", 4,
       "checkpoint attestation mismatch: the 3 legacy rows L1..L3 no longer match what "
       "checkpoint C1 attested (3 rows L1..L3)"},
      {Fault::kSecondCheckpoint, "pre-tenancy epoch", "C2", 6, "second checkpoint (first is C1)"},
      {Fault::kSealCountMismatch, "pre-tenancy epoch", "S1", 7,
       "epoch seal attests 6 rows ending P3, chain has 7"},
      {Fault::kRowAfterSeal, "pre-tenancy epoch", "P9", 8, "row after the epoch seal S1"},
      {Fault::kForeignRow, "workspace w-a", "w-a-4", 3, "hash mismatch"},
  };
  return kFindings;
}

// Output order is the pre-tenancy rows, then w-c, then w-a, then w-b, then any orphan. w-c is
// added to out inside the loop, while w-a and w-b wait for the foreign-row step.
std::vector<SeedRow> StandardLog(std::string_view master, Fault fault, int64_t step_micros) {
  std::vector<SeedRow> out;
  // Pre-tenancy chain.
  {
    // The pre-tenancy chain starts 9 hours after kLogStart. Without faults it runs L1, L2, P1, L3,
    // C1, P2, P3, S1.
    ChainWriter w{std::string(master), "", kLogStart + 9 * 3600LL * 1000000, step_micros};
    w.Legacy("L1", [&](SeedRow& r) {
      if (fault == Fault::kFirstRowPrevHash) r.prev_hash = std::string(64, 'a');
    });
    w.Legacy("L2");
    w.Current("P1");
    w.Legacy("L3");
    if (fault != Fault::kMissingCheckpoint) {
      w.Checkpoint("C1", [&](std::string& meta) {
        if (fault != Fault::kCheckpointUpperDigest) return;
        // 18 is the length of "legacy_digest": " with its quotes, colon and space, so the
        // transform upper-cases exactly the 64 hex digits of the digest.
        size_t at = meta.find("\"legacy_digest\": \"") + 18;
        std::transform(meta.begin() + at, meta.begin() + at + 64, meta.begin() + at,
                       [](char c) { return static_cast<char>(std::toupper(c)); });
      });
    }
    if (fault == Fault::kLegacyAfterCheckpoint) w.Legacy("L9");
    w.Current("P2");
    if (fault == Fault::kSecondCheckpoint) w.Checkpoint("C2");
    w.Current("P3");
    w.Seal("S1", fault == Fault::kSealCountMismatch ? -1 : 0);
    if (fault == Fault::kRowAfterSeal) w.Current("P9");
    auto& rows = w.rows();
    // P2 is erased after the chain is built, so P3's prev_hash names a hash no longer present and
    // the break shows at P3.
    if (fault == Fault::kDeletedRow) {
      rows.erase(
          std::find_if(rows.begin(), rows.end(), [](const SeedRow& r) { return r.id == "P2"; }));
    }
    out.insert(out.end(), rows.begin(), rows.end());
  }
  // Workspace chains.
  std::vector<SeedRow> wa, wb;
  int k = 0;
  for (std::string ws : {"w-a", "w-b", "w-c"}) {
    // Workspace chains start one day after kLogStart, staggered one hour apart: w-a, then w-b,
    // then w-c.
    ChainWriter w{std::string(master), ws, kLogStart + kDay + k++ * 3600LL * 1000000, step_micros};
    for (int i = 1; i <= 3; i++) {
      w.Current(fmt::format("{}-{}", ws, i), [&](SeedRow& r) {
        if (ws != "w-a" || i != 2) return;
        if (fault == Fault::kUnknownKeyVersion) r.key_version = 9;
        if (fault == Fault::kCanonVersion3) r.canon_version = 3;
        if (fault == Fault::kLegacyInWorkspace) r.canon_version = 1;
      });
    }
    auto& rows = w.rows();
    // Changed after hashing, so w-b-2 fails its hash check while its neighbours still link.
    if (ws == "w-b" && fault == Fault::kChangedMetadata) {
      rows[1].metadata = R"({"z": 1.0, "a": {"y": [1, 2.0], "x": "v"}, "ip": "10.0.0.2"})";
    }
    if (ws == "w-a" && fault == Fault::kSwappedHashes) std::swap(rows[1].hash, rows[2].hash);
    std::vector<SeedRow>& dest = ws == "w-a" ? wa : ws == "w-b" ? wb : out;
    dest.insert(dest.end(), rows.begin(), rows.end());
  }
  // A copy of w-b's first row, relinked after w-a-3. Its hash was made with w-b's key and
  // prev_hash, so it links correctly but fails the hash check as w-a-4.
  if (fault == Fault::kForeignRow) {
    SeedRow copy = wb[0];
    copy.id = "w-a-4";
    copy.workspace = "w-a";
    copy.prev_hash = wa.back().hash;
    copy.created_micros = wa.back().created_micros + 1000000;
    wa.push_back(copy);
  }
  out.insert(out.end(), wa.begin(), wa.end());
  out.insert(out.end(), wb.begin(), wb.end());
  // The copy keeps epoch 1 but loses its workspace.
  if (fault == Fault::kNullWorkspace) {
    SeedRow orphan = wb[0];
    orphan.id = "orphan-1";
    orphan.workspace.reset();
    out.push_back(orphan);
  }
  return out;
}

namespace {

// The status and message are read before PQclear frees the result. Anything other than command or
// tuples OK throws with the server's message.
void Exec(PGconn* conn, const std::string& sql) {
  PGresult* res = PQexec(conn, sql.c_str());
  ExecStatusType st = PQresultStatus(res);
  std::string msg = PQresultErrorMessage(res);
  PQclear(res);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    throw std::runtime_error("seed: " + msg);
  }
}

// A field of COPY's text format.
void AppendField(std::string& line, const std::optional<std::string>& v) {
  // COPY text format: \N means NULL, and backslash, tab, newline and CR are escaped so that a
  // value never splits a field or a line.
  if (!v) {
    line += "\\N";
    return;
  }
  for (char c : *v) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line.push_back(c);
    }
  }
}

void AppendCopyLine(std::string& buf, const SeedRow& r) {
  // These seventeen fields must stay in the order of CopyRows' column list. created_at carries the
  // row's own offset, so some rows load from non-UTC literals.
  const std::optional<std::string> fields[] = {r.id,
                                               r.entity_type,
                                               r.entity_id,
                                               r.action,
                                               r.actor,
                                               r.before,
                                               r.after,
                                               r.metadata,
                                               r.result,
                                               r.error,
                                               r.prev_hash,
                                               r.hash,
                                               std::to_string(r.key_version),
                                               std::to_string(r.canon_version),
                                               r.workspace,
                                               std::to_string(r.epoch),
                                               TimeLiteral(r.created_micros, r.offset_minutes)};
  bool first = true;
  for (const auto& f : fields) {
    if (!first) buf.push_back('\t');
    first = false;
    AppendField(buf, f);
  }
  buf.push_back('\n');
}

// The partitions of a partitioned action_logs in `schema`: one per month of January to May
// 2025 (UTC), and a default one.
std::string PartitionsOf(std::string_view schema) {
  std::string sql;
  for (int month = 1; month <= 5; month++) {
    // {1:02} pads the month. Each partition runs from one month's first instant up to, but not
    // including, the next month's; anything outside falls into the default partition.
    sql += fmt::format(
        "CREATE TABLE {0}.action_logs_2025_{1:02} PARTITION OF {0}.action_logs "
        "FOR VALUES FROM ('2025-{1:02}-01 00:00+00') TO ('2025-{2:02}-01 00:00+00');\n",
        schema, month, month + 1);
  }
  sql += fmt::format("CREATE TABLE {0}.action_logs_default PARTITION OF {0}.action_logs DEFAULT;",
                     schema);
  return sql;
}

}  // namespace

void CreateAuditTables(std::string_view url, LogLayout layout) {
  ConnPtr conn = Connect(url);
  // The DO block swallows duplicate_object and the other statements use IF NOT EXISTS, so the
  // shared enum, schema, tables and index can be created again without error.
  Exec(conn.get(), R"(
    DO $$ BEGIN
      CREATE TYPE public.action_result AS ENUM ('success', 'failure', 'denied');
    EXCEPTION WHEN duplicate_object THEN NULL;
    END $$;
    CREATE SCHEMA IF NOT EXISTS sandbox;)");
  const bool partitioned = layout == LogLayout::kPartitioned;
  for (std::string schema : {"public", "sandbox"}) {
    // Partitioned tables get a primary key of (id, created_at), because PostgreSQL requires it to
    // include the partition key; plain tables key on id alone.
    Exec(conn.get(), fmt::format(R"(
      CREATE TABLE IF NOT EXISTS {0}.action_logs (
        id            text {1},
        entity_type   text NOT NULL,
        entity_id     text,
        action        text NOT NULL,
        actor         text NOT NULL,
        before_state  jsonb,
        after_state   jsonb,
        metadata      jsonb,
        result        public.action_result NOT NULL,
        error_msg     text,
        prev_hash     text NOT NULL DEFAULT '',
        hash          text NOT NULL,
        key_version   integer NOT NULL,
        canon_version smallint NOT NULL,
        workspace_id  text,
        epoch         smallint NOT NULL,
        created_at    timestamptz NOT NULL{2}
      ){3};
      CREATE INDEX IF NOT EXISTS action_logs_chain_idx
        ON {0}.action_logs (epoch, workspace_id, created_at, id);)",
                                 schema, partitioned ? "NOT NULL" : "PRIMARY KEY",
                                 partitioned ? ",\n        PRIMARY KEY (id, created_at)" : "",
                                 partitioned ? " PARTITION BY RANGE (created_at)" : ""));
    if (partitioned) Exec(conn.get(), PartitionsOf(schema));
  }
}

void CopyRows(std::string_view url, std::string_view schema,
              const std::function<void(const std::function<void(const SeedRow&)>&)>& produce) {
  ConnPtr conn = Connect(url);
  // PGRES_COPY_IN is required before any data is sent.
  PGresult* res =
      PQexec(conn.get(),
             fmt::format("COPY {}.action_logs (id, entity_type, entity_id, action, actor, "
                         "before_state, after_state, metadata, result, error_msg, prev_hash, hash, "
                         "key_version, canon_version, workspace_id, epoch, created_at) FROM STDIN",
                         schema)
                 .c_str());
  bool ok = PQresultStatus(res) == PGRES_COPY_IN;
  std::string msg = PQresultErrorMessage(res);
  PQclear(res);
  if (!ok) throw std::runtime_error("seed: copy: " + msg);
  std::string buf;
  auto flush = [&] {
    if (PQputCopyData(conn.get(), buf.data(), static_cast<int>(buf.size())) != 1) {
      throw std::runtime_error(std::string("seed: copy: ") + PQerrorMessage(conn.get()));
    }
    buf.clear();
  };
  produce([&](const SeedRow& r) {
    AppendCopyLine(buf, r);
    // Lines are sent in batches of just over 1 MiB (1 << 20 bytes), so memory stays bounded
    // however many rows produce yields.
    if (buf.size() > (1 << 20)) flush();
  });
  if (!buf.empty()) flush();
  if (PQputCopyEnd(conn.get(), nullptr) != 1) {
    throw std::runtime_error(std::string("seed: copy: ") + PQerrorMessage(conn.get()));
  }
  // The loop drains every result until null and throws on the first one that is not command OK,
  // which is where constraint or type errors from the COPY surface.
  while (PGresult* r = PQgetResult(conn.get())) {
    bool bad = PQresultStatus(r) != PGRES_COMMAND_OK;
    std::string m = PQresultErrorMessage(r);
    PQclear(r);
    if (bad) throw std::runtime_error("seed: copy: " + m);
  }
}

void InsertRows(std::string_view url, std::string_view schema, const std::vector<SeedRow>& rows) {
  CopyRows(url, schema, [&](const std::function<void(const SeedRow&)>& sink) {
    for (const SeedRow& r : rows) sink(r);
  });
}

// Turns result in public.action_logs into a composite type whose cast to text sleeps when the
// row's id is in the list. ids is pasted into IN (...) as is, so it must hold SQL literals such as
// 'P2','P3'.
void PauseReadsAt(std::string_view url, std::string_view ids, int seconds) {
  ExecSQL(url, fmt::format(R"(
    CREATE TYPE paused_result AS (v public.action_result, id text);
    CREATE FUNCTION paused_text(r paused_result) RETURNS text STABLE LANGUAGE plpgsql AS $$
      BEGIN IF r.id IN ({}) THEN PERFORM pg_sleep({}); END IF; RETURN r.v::text; END $$;
    CREATE CAST (paused_result AS text) WITH FUNCTION paused_text(paused_result);
    ALTER TABLE public.action_logs ALTER COLUMN result TYPE paused_result
      USING ROW(result, id)::paused_result;)",
                           ids, seconds));
}

}  // namespace av::testing_support
