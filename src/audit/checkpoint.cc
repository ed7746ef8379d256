/*
 * Feeds legacy rows into the running digest and decodes the metadata of checkpoint and seal rows.
 * AddToDigest writes each row's stored form with a line feed after it, so the digest depends on
 * the order rows are fed. Both decoders use the same lenient JSON decoder, each with its own table
 * mapping member names onto struct fields.
 */
#include "audit/checkpoint.h"

#include <fmt/format.h>

#include "base/json_decode.h"

namespace av::audit {

base::Status AddToDigest(LegacyDigest& digest, const Row& r) {
  auto form = StoredRow(r);
  if (!form) {
    return base::Fail(form.error().Wrap(fmt::format("audit: legacy row {}", r.ID)));
  }
  // A line feed ends every row, the last one included, so the digest covers newline-terminated
  // records.
  form->push_back('\n');
  return digest.Write(*form);
}

namespace {

constexpr base::json::Field<CheckpointMeta> kCheckpointFields[] = {
    base::json::IntField("covers_canon_version", &CheckpointMeta::CoversCanonVersion),
    base::json::IntField("row_count", &CheckpointMeta::RowCount),
    base::json::TextField("first_id", &CheckpointMeta::FirstID),
    base::json::TextField("last_id", &CheckpointMeta::LastID),
    base::json::TextField("last_hash", &CheckpointMeta::LastHash),
    base::json::TextField("legacy_digest", &CheckpointMeta::LegacyDigest),
};

// Unlike the integer fields of the checkpoint table, epoch here is read as text.
constexpr base::json::Field<SealMeta> kSealFields[] = {
    base::json::TextField("epoch", &SealMeta::Epoch),
    base::json::IntField("row_count", &SealMeta::RowCount),
    base::json::TextField("last_id", &SealMeta::LastID),
    base::json::TextField("last_hash", &SealMeta::LastHash),
};

}  // namespace

base::Result<CheckpointMeta> DecodeCheckpointMeta(std::string_view metadata) {
  CheckpointMeta m;
  auto st = base::json::Decode(metadata, std::span(kCheckpointFields), m);
  // On failure, the decoder's error is passed out unwrapped and the partly filled record is
  // dropped.
  if (!st) return base::Fail(st.error());
  return m;
}

base::Result<SealMeta> DecodeSealMeta(std::string_view metadata) {
  SealMeta m;
  auto st = base::json::Decode(metadata, std::span(kSealFields), m);
  if (!st) return base::Fail(st.error());
  return m;
}

}  // namespace av::audit
