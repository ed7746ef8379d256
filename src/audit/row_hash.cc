#include "audit/row_hash.h"

#include <openssl/crypto.h>

#include "base/hex.h"
#include "base/hkdf.h"

namespace av::audit {
std::optional<std::string> ChainKey(const Signer& signer, int64_t version, const Chain& chain) {
  std::optional<std::string_view> key = signer.AuditKey(version);
  if (!key) return std::nullopt;
  if (chain.Epoch == 0) return std::string(*key);
  std::string derived(32, '\0');
  if (!base::HKDFSHA256(*key, "", "audit:" + chain.Workspace,
                        {reinterpret_cast<unsigned char*>(derived.data()), derived.size()})) {
    return std::nullopt;
  }
  return derived;
}

namespace {

// The largest row form buffer kept from one row to the next.
constexpr size_t kKeepForm = 1 << 20;

}  // namespace

base::Result<std::string_view> RowHasher::Hash(std::string_view key, const Row& r) {
  if (auto st = CanonicalRowTo(r, form_); !st) return base::Fail(st.error());
  // A chain's rows mostly share one key: the HMAC is keyed again only when it changes.
  if (!keyed_ || key != key_) {
    OPENSSL_cleanse(key_.data(), key_.size());
    key_.assign(key);
    keyed_ = static_cast<bool>(mac_.SetKey(key));
  }
  const bool hashed = keyed_ && mac_.Start() && mac_.Write(r.PrevHash) && mac_.Write(form_);
  auto tag = hashed ? mac_.Finish() : base::Result<base::HmacSha256::Tag>();
  // A row of unusual size does not keep its buffer.
  if (form_.capacity() > kKeepForm) std::string().swap(form_);
  if (!hashed || !tag) return base::Fail("audit: hmac: computing the row hash failed");
  hex_.clear();
  base::AppendHex(hex_, std::string_view(reinterpret_cast<const char*>(tag->data()), tag->size()));
  return std::string_view(hex_);
}

RowHasher::~RowHasher() { OPENSSL_cleanse(key_.data(), key_.size()); }

base::Result<std::string> SignV2(std::string_view key, const Row& r) {
  thread_local RowHasher hasher;
  auto hash = hasher.Hash(key, r);
  if (!hash) return base::Fail(hash.error());
  return std::string(*hash);
}

}  // namespace av::audit
