#include "audit/row_hash.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "base/hex.h"
#include "base/hkdf.h"

namespace audit {
namespace {

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// The HMAC implementation, fetched once.
EVP_MAC* HmacAlgorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

}  // namespace

std::optional<std::string> chainKey(const Signer& signer, int64_t version, const Chain& chain) {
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

// An HMAC context keyed once and re-initialised with that same key for every row hashed
// under it: a chain's rows mostly share one key, and keying costs as much as hashing a
// short row.
class KeyedMac {
 public:
  // The context, ready for a new message under `key`; null when HMAC is unavailable.
  EVP_MAC_CTX* Start(std::string_view key) {
    if (ctx_ && key == key_) {
      // A null key re-initialises with the key already set.
      if (EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) == 1) return ctx_.get();
    }
    ctx_.reset();
    OPENSSL_cleanse(key_.data(), key_.size());
    key_.assign(key);
    EVP_MAC* mac = HmacAlgorithm();
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(mac ? EVP_MAC_CTX_new(mac) : nullptr);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (!ctx || EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()),
                             key.size(), params) != 1) {
      return nullptr;
    }
    ctx_ = std::move(ctx);
    return ctx_.get();
  }

  // Forgets the context, e.g. after a failure left it in an unknown state.
  void Drop() { ctx_.reset(); }

  ~KeyedMac() { OPENSSL_cleanse(key_.data(), key_.size()); }

 private:
  std::string key_;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx_;
};

// The largest row form buffer kept from one row to the next.
constexpr size_t kKeepForm = 1 << 20;

}  // namespace

base::Result<std::string> signV2(std::string_view key, const row& r) {
  // The form's buffer is kept from one row to the next.
  thread_local std::string form;
  if (auto st = canonicalRowTo(r, form); !st) return std::unexpected(st.error());
  thread_local KeyedMac keyed;
  EVP_MAC_CTX* ctx = keyed.Start(key);
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t out_len = 0;
  if (ctx == nullptr ||
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(r.PrevHash.data()),
                     r.PrevHash.size()) != 1 ||
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(form.data()),
                     form.size()) != 1 ||
      EVP_MAC_final(ctx, out, &out_len, sizeof out) != 1) {
    keyed.Drop();
    return base::Fail("audit: hmac: computing the row hash failed");
  }
  // A row of unusual size does not keep its buffer.
  if (form.capacity() > kKeepForm) std::string().swap(form);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(out), out_len));
}

}  // namespace audit
