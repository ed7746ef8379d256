#include "audit/checkpoint.h"

#include <fmt/format.h>

#include "base/json_decode.h"

namespace audit {

base::Status addToDigest(legacyDigest& digest, const row& r) {
  auto form = storedRow(r);
  if (!form) {
    return base::Fail(form.error().Wrap(fmt::format("audit: legacy row {}", r.ID)));
  }
  form->push_back('\n');
  return digest.Write(*form);
}

namespace {

constexpr base::json::Field<checkpointMeta> kCheckpointFields[] = {
    base::json::IntField("covers_canon_version", &checkpointMeta::CoversCanonVersion),
    base::json::IntField("row_count", &checkpointMeta::RowCount),
    base::json::TextField("first_id", &checkpointMeta::FirstID),
    base::json::TextField("last_id", &checkpointMeta::LastID),
    base::json::TextField("last_hash", &checkpointMeta::LastHash),
    base::json::TextField("legacy_digest", &checkpointMeta::LegacyDigest),
};

constexpr base::json::Field<sealMeta> kSealFields[] = {
    base::json::TextField("epoch", &sealMeta::Epoch),
    base::json::IntField("row_count", &sealMeta::RowCount),
    base::json::TextField("last_id", &sealMeta::LastID),
    base::json::TextField("last_hash", &sealMeta::LastHash),
};

}  // namespace

base::Result<checkpointMeta> decodeCheckpointMeta(std::string_view metadata) {
  checkpointMeta m;
  auto st = base::json::Decode(metadata, std::span(kCheckpointFields), m);
  if (!st) return std::unexpected(st.error());
  return m;
}

base::Result<sealMeta> decodeSealMeta(std::string_view metadata) {
  sealMeta m;
  auto st = base::json::Decode(metadata, std::span(kSealFields), m);
  if (!st) return std::unexpected(st.error());
  return m;
}

}  // namespace audit
