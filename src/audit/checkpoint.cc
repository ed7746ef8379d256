#include "audit/checkpoint.h"

#include <fmt/format.h>

#include "base/hex.h"
#include "base/json_decode.h"

namespace audit {

legacyDigest::legacyDigest() : ctx_(EVP_MD_CTX_new()) {
  ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
}

legacyDigest::~legacyDigest() { EVP_MD_CTX_free(ctx_); }

base::Status legacyDigest::Write(std::string_view bytes) {
  if (!ok_ || EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
    ok_ = false;
    return base::Fail("sha256: digest failed");
  }
  return base::Ok();
}

base::Result<std::string> legacyDigest::HexSum() const {
  if (!ok_) return base::Fail("sha256: digest failed");
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool good = copy != nullptr && EVP_MD_CTX_copy_ex(copy, ctx_) == 1 &&
              EVP_DigestFinal_ex(copy, sum, &len) == 1;
  EVP_MD_CTX_free(copy);
  if (!good) return base::Fail("sha256: digest failed");
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(sum), len));
}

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
