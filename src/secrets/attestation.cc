#include "secrets/attestation.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/hex.h"
#include "base/text.h"
#include "secrets/kdf.h"
#include "secrets/openssl_error.h"

namespace secrets {
namespace {

constexpr size_t kSeedSize = 32;
constexpr std::string_view kDevLabel = "sorrelbay/audit-attestation/dev";

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

base::Result<Secret> ed25519FromSeed(std::string_view seed) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
  if (!pkey) return base::Fail(OpenSSLError("ed25519"));
  Secret key(2 * kSeedSize);
  std::copy(seed.begin(), seed.end(), key.data());
  size_t pub_len = kSeedSize;
  if (EVP_PKEY_get_raw_public_key(pkey.get(), key.data() + kSeedSize, &pub_len) != 1 ||
      pub_len != kSeedSize) {
    return base::Fail(OpenSSLError("ed25519"));
  }
  return key;
}

base::Result<ParsedAttestationKeys> ParseAttestationKeys(std::string_view text) {
  ParsedAttestationKeys out;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view piece = base::TrimSpace(text.substr(0, comma));
    if (!piece.empty()) {
      const size_t colon = piece.find(':');
      const std::string_view id =
          colon == std::string_view::npos ? "" : base::TrimSpace(piece.substr(0, colon));
      if (id.empty()) return base::Fail("malformed attestation key pair (want key_id:hex32seed)");
      if (id.starts_with(kDevKeyPrefix)) {
        return base::Fail(
            fmt::format("attestation key id {}: the {} prefix is reserved for derived keys",
                        base::Quote(id), base::Quote(kDevKeyPrefix)));
      }
      auto seed = base::HexDecode(base::TrimSpace(piece.substr(colon + 1)));
      if (!seed || seed->size() != kSeedSize) {
        if (seed) WipeString(*seed);
        return base::Fail(fmt::format("attestation key {}: seed must be {} bytes of hex",
                                      base::Quote(id), kSeedSize));
      }
      if (out.keys.contains(id)) {
        WipeString(*seed);
        return base::Fail(fmt::format("attestation key {} listed twice", base::Quote(id)));
      }
      auto key = ed25519FromSeed(*seed);
      WipeString(*seed);
      if (!key) return base::Fail(key.error());
      out.keys.emplace(std::string(id), std::move(*key));
      out.ids.emplace_back(id);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

base::Result<AttestationKeySet> attestationKeys(std::string_view master,
                                                const KeyringOptions& options) {
  auto parsed = ParseAttestationKeys(options.AttestationKeys);
  if (!parsed) return base::Fail(parsed.error());
  AttestationKeySet set;
  if (!parsed->keys.empty()) {
    set.active = std::string(base::TrimSpace(options.AttestationActiveKey));
    if (set.active.empty()) {
      if (parsed->ids.size() > 1) {
        return base::Fail(
            "several attestation keys configured: set secrets.attestation_active_key");
      }
      set.active = parsed->ids.front();
    }
    if (!parsed->keys.contains(set.active)) {
      return base::Fail(
          fmt::format("active attestation key {} is not configured", base::Quote(set.active)));
    }
    set.keys = std::move(parsed->keys);
    return set;
  }
  if (!options.DevAttestation) return set;

  auto seed = derive(master, kDevLabel);
  if (!seed) return base::Fail(seed.error());
  auto key = ed25519FromSeed(seed->view());
  if (!key) return base::Fail(key.error());
  set.active = std::string(kDevKeyPrefix) + AttestationKeyID(key->view().substr(kSeedSize));
  set.keys.emplace(set.active, std::move(*key));
  return set;
}

std::string AttestationKeyID(std::string_view public_key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // One-shot SHA-256 fails only if the library is unusable; an id made of anything else
  // would name the wrong key, so stop instead.
  if (EVP_Digest(public_key.data(), public_key.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
  return base::HexEncode({reinterpret_cast<const char*>(digest), len}).substr(0, 12);
}

}  // namespace secrets
