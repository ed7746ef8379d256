// One row of the audit log in memory and its two JSON forms: the canonical row form (what a
// current row's keyed hash covers) and the stored row form (adding the hashes and versions;
// what the legacy digest covers).
#ifndef AUDIT_VERIFY_AUDIT_ROW_H_
#define AUDIT_VERIFY_AUDIT_ROW_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace av::audit {

// A point in time in UTC, to the microsecond.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

// One row of action_logs. The texts are views of storage the row does not own (for a row
// read from the database, the client's result for that row): they are valid as long as it
// is. Raw JSON fields hold the exact text of one JSON value as the database returned it, or
// are empty for NULL.
struct Row {
  std::string_view ID;
  std::string_view EntityType;
  std::string_view EntityID;  // empty when NULL
  std::string_view Action;
  std::string_view Actor;
  std::string_view Before;    // raw JSON; empty when NULL
  std::string_view After;     // raw JSON; empty when NULL
  std::string_view Metadata;  // raw JSON; empty when NULL
  std::string_view Result;
  std::string_view Error;     // empty when NULL
  std::string_view PrevHash;  // empty for a chain's first row
  std::string_view Hash;
  int64_t KeyVersion = 0;
  int64_t CanonVersion = 0;      // 1 legacy, 2 current
  std::string_view WorkspaceID;  // empty when NULL
  Time CreatedAt{};              // UTC, whole microseconds
};

// `value`, or the literal null when it is empty.
std::string_view RawOrNull(std::string_view value);

// `t` as "2006-01-02T15:04:05.000000Z": UTC, exactly six fractional digits.
std::string FormatTime(Time t);

// The time `text` names when it is exactly as FormatTime writes a time of the years 0001 to
// 9999; nullopt for any other text.
std::optional<Time> ParseTime(std::string_view text);

// One named member of a JSON object to be built by CanonicalObject.
struct Member {
  enum class Kind { kText, kNumber, kRaw };
  std::string_view name;
  Kind kind = Kind::kText;
  std::string_view text;  // kText: the string; kRaw: one JSON value's text
  int64_t number = 0;     // kNumber
};

// The canonical JSON of the object made of `members` (their order does not matter): texts
// as JSON strings, numbers as JSON numbers, raw values inserted as they are. Fails with
// the inner error wrapped as "audit: canonical: " + its text when a raw value is not
// exactly one valid JSON value or the canonical form cannot be made (e.g. a duplicate member
// inside a raw value).
base::Result<std::string> CanonicalObject(std::span<const Member> members);

// The canonical row form: eleven members (action, actor, after, before, created_at,
// entity_id, entity_type, error, id, metadata, result). Errors as CanonicalObject.
base::Result<std::string> CanonicalRow(const Row& r);

// The canonical row form written into `out`, replacing its contents and reusing its storage
// (for callers that form one row after another). Errors as CanonicalRow; `out` then holds
// no meaningful text.
base::Status CanonicalRowTo(const Row& r, std::string& out);

// The stored row form: the eleven members and prev_hash, hash, key_version, canon_version.
// Errors as CanonicalObject.
base::Result<std::string> StoredRow(const Row& r);

}  // namespace av::audit

#endif  // AUDIT_VERIFY_AUDIT_ROW_H_
