/*
 * Turns configured text or the master secret into Ed25519 attestation keys. ParseAttestationKeys
 * splits the configured list and expands each seed through Ed25519FromSeed into a 64-byte Secret,
 * seed first and then public key. AttestationKeys picks the active id from the parsed keys. With
 * none configured and DevAttestation set, it instead derives a seed from the master with Derive
 * and names the key by AttestationKeyID of its public half. Seeds decoded from text are wiped on
 * every path, whether used or rejected.
 */
#include "secrets/attestation.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/hex.h"
#include "base/openssl_error.h"
#include "base/sha256.h"
#include "base/text.h"
#include "secrets/kdf.h"

namespace av::secrets {
namespace {

// The Ed25519 seed and public key are both this long, so a full key is twice this size and its
// public half starts at this offset.
constexpr size_t kSeedSize = 32;
constexpr std::string_view kDevLabel = "sorrelbay/audit-attestation/dev";

// Deleter so the OpenSSL key object is freed on every return below.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

base::Result<Secret> Ed25519FromSeed(std::string_view seed) {
  // OpenSSL computes the public key from the raw seed; the key object is needed only to read that
  // public key back out.
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
  if (!pkey) return base::Fail(base::OpenSSLError("ed25519"));
  // Layout is bytes 0 to 31 the seed and 32 to 63 the public key, the form the key map and
  // AttestationKeyRef expect.
  Secret key(2 * kSeedSize);
  std::copy(seed.begin(), seed.end(), key.data());
  size_t pub_len = kSeedSize;
  // pub_len goes in as the room left and comes back as the length written; any length other than
  // 32 counts as failure.
  if (EVP_PKEY_get_raw_public_key(pkey.get(), key.data() + kSeedSize, &pub_len) != 1 ||
      pub_len != kSeedSize) {
    return base::Fail(base::OpenSSLError("ed25519"));
  }
  return key;
}

base::Result<ParsedAttestationKeys> ParseAttestationKeys(std::string_view text) {
  ParsedAttestationKeys out;
  // Entries are named by their position: a pair written backwards or garbled may hold the
  // seed where the id belongs, so no part of an entry is shown.
  int position = 0;
  // Each pass takes the text up to the next comma, or all of it when none is left, and stops after
  // that last piece. For "a:..,, b:.." the entries are numbered 1 and 2, since the blank middle is
  // not counted.
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view piece = base::TrimSpace(text.substr(0, comma));
    if (!piece.empty()) {
      ++position;
      const size_t colon = piece.find(':');
      const std::string_view id =
          colon == std::string_view::npos ? "" : base::TrimSpace(piece.substr(0, colon));
      if (id.empty()) {
        return base::Fail(
            fmt::format("malformed attestation key pair {} (want key_id:hex32seed)", position));
      }
      if (id.starts_with(kDevKeyPrefix)) {
        return base::Fail(
            fmt::format("attestation key pair {}: the {} prefix is reserved for derived keys",
                        position, base::Quote(kDevKeyPrefix)));
      }
      auto seed = base::HexDecode(base::TrimSpace(piece.substr(colon + 1)));
      // A seed that decoded to the wrong length is wiped before failing, since it may still be key
      // material.
      if (!seed || seed->size() != kSeedSize) {
        if (seed) WipeString(*seed);
        return base::Fail(fmt::format("attestation key pair {}: seed must be {} bytes of hex",
                                      position, kSeedSize));
      }
      if (out.keys.contains(id)) {
        WipeString(*seed);
        return base::Fail(
            fmt::format("attestation key pair {} repeats the key id of an earlier pair", position));
      }
      auto key = Ed25519FromSeed(*seed);
      WipeString(*seed);
      if (!key) return base::Fail(key.error());
      // id points into the caller's text, so the map and the id list store copies.
      out.keys.emplace(std::string(id), std::move(*key));
      out.ids.emplace_back(id);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

base::Result<AttestationKeySet> AttestationKeys(std::string_view master,
                                                const KeyringOptions& options) {
  auto parsed = ParseAttestationKeys(options.AttestationKeys);
  if (!parsed) return base::Fail(parsed.error());
  AttestationKeySet set;
  // Configured keys take priority: the dev key is derived only when the list yields none.
  if (!parsed->keys.empty()) {
    set.active = std::string(base::TrimSpace(options.AttestationActiveKey));
    if (set.active.empty()) {
      if (parsed->ids.size() > 1) {
        return base::Fail(
            "several attestation keys configured: set secrets.attestation_active_key");
      }
      // A single configured key becomes active without being named.
      set.active = parsed->ids.front();
    }
    if (!parsed->keys.contains(set.active)) {
      // The id is not shown: it is a setting of its own, where a seed may have been pasted.
      return base::Fail(
          "the active attestation key (secrets.attestation_active_key) is not configured");
    }
    set.keys = std::move(parsed->keys);
    return set;
  }
  // Without configured or dev keys the set is empty and its active id empty, which
  // Keyring::AttestationKey reports as nullopt.
  if (!options.DevAttestation) return set;

  auto seed = Derive(master, kDevLabel);
  if (!seed) return base::Fail(seed.error());
  auto key = Ed25519FromSeed(seed->view());
  if (!key) return base::Fail(key.error());
  // The id comes from the public half, so the same master always yields the same dev id.
  auto id = AttestationKeyID(key->view().substr(kSeedSize));
  if (!id) return base::Fail(id.error());
  set.active = std::string(kDevKeyPrefix) + *id;
  set.keys.emplace(set.active, std::move(*key));
  return set;
}

base::Result<std::string> AttestationKeyID(std::string_view public_key) {
  auto digest = base::Sha256Hex(public_key);
  if (!digest) return base::Fail(digest.error());
  // Twelve hex digits are the first 6 bytes of the digest.
  return digest->substr(0, 12);
}

}  // namespace av::secrets
