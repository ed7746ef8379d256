/*
 * Builds the Keyring from KeyringOptions, each key either decoded from configured material through
 * DecodeMaterial or derived from the master with Derive under its own label. NewKeyring fills the
 * fields in a fixed order and returns on the first failure, wrapping each error with the key's
 * name. After it returns, the accessors only read. Audit keys start with versions 1 and 2,
 * configured versions overwrite them, and the active version must then be present. Temporary hex
 * and decoded strings are wiped once copied into Secrets.
 */
#include "secrets/keyring.h"

#include <charconv>

#include <fmt/format.h>

#include "base/hex.h"
#include "base/text.h"
#include "secrets/kdf.h"

namespace av::secrets {
namespace {

// Minimum length for the master, a configured envelope key and a passphrase.
constexpr size_t kMinSecretSize = 32;
constexpr size_t kKeySize = 32;

// A Secret holding the lower-case hex text of `key`.
Secret HexSecret(const Secret& key) {
  // HexEncode gives 64 digits for a 32-byte key; the plain string is wiped once the Secret holds
  // its own copy.
  std::string hex = base::HexEncode(key.view());
  Secret out(hex);
  WipeString(hex);
  return out;
}

// A signed decimal integer, with an optional "+" or "-", nothing else around it.
std::optional<int64_t> ParseVersion(std::string_view s) {
  // from_chars accepts a leading "-" but not "+", so "+" is stripped here: "+7" gives 7, while
  // "+-5" is refused rather than read as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects empty text, values beyond int64 and trailing characters: for "12x" end stops at "x",
  // so it fails.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

base::Result<Secret> DecodeMaterial(std::string_view text) {
  // Hex is tried first: 64 hex digits decode to 32 bytes, and 80 digits give 40 bytes of which
  // only the first 32 are kept.
  if (auto raw = base::HexDecode(text); raw && raw->size() >= kKeySize) {
    Secret key(std::string_view(*raw).substr(0, kKeySize));
    WipeString(*raw);
    return key;
  } else if (raw) {
    WipeString(*raw);
  }
  // Short hex falls through to here: 32 hex digits decode to only 16 bytes, so that text is taken
  // as a 32-char passphrase instead.
  if (text.size() >= kMinSecretSize) return Derive(text, "explicit");
  return base::Fail("key material must be 32-byte hex or a >=32-char passphrase");
}

base::Result<Secret> ResolveKey(std::string_view configured, std::string_view master,
                                std::string_view label) {
  if (!configured.empty()) return DecodeMaterial(configured);
  return Derive(master, label);
}

base::Result<AuditKeyMap> ParseAuditKeys(std::string_view text) {
  AuditKeyMap keys;
  text = base::TrimSpace(text);
  int position = 0;
  // A trailing comma leaves empty text behind, so it adds no entry.
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view piece = base::TrimSpace(text.substr(0, comma));
    // The remainder is taken before the blank check so that continue moves on to the next piece.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (piece.empty()) continue;
    ++position;
    const size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      // The piece is not shown: without its colon it may well be bare key material.
      return base::Fail(
          fmt::format("malformed audit key pair {} (want version:material)", position));
    }
    const std::string_view version_text = piece.substr(0, colon);
    const std::optional<int64_t> version = ParseVersion(base::TrimSpace(version_text));
    // Zero and negative versions are refused, as is text that is not an integer.
    if (!version || *version <= 0) {
      // Nor is the version: a pair written backwards puts the material before the colon.
      return base::Fail(fmt::format(
          "invalid audit key version in pair {} (want version:material, the version an integer)",
          position));
    }
    // Version 1 is always the master itself, set in NewKeyring, so configuring it is refused.
    if (*version == 1) return base::Fail("audit key version 1 is reserved for the legacy master");
    auto key = DecodeMaterial(base::TrimSpace(piece.substr(colon + 1)));
    if (!key) return base::Fail(key.error().Wrap(fmt::format("audit key v{}", *version)));
    // A repeated version overwrites the earlier one: "3:aa..,3:bb.." keeps the second key.
    keys.insert_or_assign(*version, std::move(*key));
  }
  return keys;
}

base::Result<Keyring> NewKeyring(const KeyringOptions& options) {
  const std::string_view master = options.MasterKey;
  if (master.size() < kMinSecretSize) {
    return base::Fail(fmt::format("secrets: master key must be at least {} chars", kMinSecretSize));
  }
  Keyring kr;

  // An empty TokenKey means the key is derived from the master.
  auto token = ResolveKey(options.TokenKey, master, "token-encryption");
  if (!token) return base::Fail(token.error().Wrap("secrets: token key"));
  kr.token_key_ = std::move(*token);

  if (!options.EnvelopeKey.empty()) {
    if (options.EnvelopeKey.size() < kMinSecretSize) {
      return base::Fail(
          fmt::format("secrets: envelope key must be at least {} chars", kMinSecretSize));
    }
    // A configured envelope key is kept as given, not decoded, while the derived one is stored in
    // hex, so EnvelopeSecret is text either way.
    kr.envelope_str_ = Secret(options.EnvelopeKey);
  } else {
    auto envelope = Derive(master, "envelope-hmac");
    if (!envelope) return base::Fail(envelope.error().Wrap("secrets: envelope key"));
    kr.envelope_str_ = HexSecret(*envelope);
  }

  // The defaults go in first, so a configured version 2 replaces the derived one below.
  kr.audit_keys_.emplace(1, Secret(master));
  auto v2 = Derive(master, "audit-hmac/v2");
  if (!v2) return base::Fail(v2.error().Wrap("secrets: audit key v2"));
  kr.audit_keys_.emplace(2, std::move(*v2));

  auto configured = ParseAuditKeys(options.AuditKeys);
  if (!configured) return base::Fail(configured.error().Wrap("secrets: audit keys"));
  for (auto& [version, key] : *configured) kr.audit_keys_.insert_or_assign(version, std::move(key));

  // An AuditActiveVersion of 0 means unset and selects 2; any chosen version must exist in the
  // map, which keeps ActiveAuditVersion valid for AuditKey.
  kr.audit_active_ = options.AuditActiveVersion != 0 ? options.AuditActiveVersion : 2;
  if (!kr.audit_keys_.contains(kr.audit_active_)) {
    return base::Fail(fmt::format("secrets: audit active version {} has no key", kr.audit_active_));
  }

  auto billing = Derive(master, "sorrelbay/billing-simulator-webhook");
  if (!billing) return base::Fail(billing.error().Wrap("secrets: billing simulator key"));
  kr.billing_sim_key_ = HexSecret(*billing);

  auto idempotency = Derive(master, "idempotency-response");
  if (!idempotency) return base::Fail(idempotency.error().Wrap("secrets: idempotency key"));
  kr.idempotency_key_ = std::move(*idempotency);

  // Attestation keys come from the same master; the dev key appears only with DevAttestation and
  // no configured keys.
  auto attest = AttestationKeys(master, options);
  if (!attest) return base::Fail(attest.error().Wrap("secrets: attestation keys"));
  kr.attest_keys_ = std::move(attest->keys);
  kr.attest_active_ = std::move(attest->active);
  return kr;
}

int64_t Keyring::ActiveAuditVersion() const { return audit_active_; }

std::optional<std::string_view> Keyring::AuditKey(int64_t version) const {
  const auto it = audit_keys_.find(version);
  if (it == audit_keys_.end()) return std::nullopt;
  return it->second.view();
}

std::vector<int64_t> Keyring::AuditVersions() const {
  std::vector<int64_t> versions;
  versions.reserve(audit_keys_.size());
  for (const auto& [version, key] : audit_keys_) versions.push_back(version);  // map order
  return versions;
}

std::optional<AttestationKeyRef> Keyring::AttestationKey() const {
  const auto it = attest_keys_.find(attest_active_);
  // An empty active id means no attestation keys were built.
  if (attest_active_.empty() || it == attest_keys_.end()) return std::nullopt;
  return AttestationKeyRef{it->first, it->second.view()};
}

std::map<std::string, std::string> Keyring::AttestationPublicKeys() const {
  std::map<std::string, std::string> out;
  // substr(32) is the public half of the seed-then-public-key layout; the returned map owns
  // copies.
  for (const auto& [id, key] : attest_keys_) out.emplace(id, key.view().substr(kKeySize));
  return out;
}

// Each call builds a fresh Cipher, which copies the key and rederives its MAC key.
base::Result<Cipher> Keyring::TokenCipher() const { return NewCipherFromKey(token_key_.view()); }

base::Result<Cipher> Keyring::IdempotencyCipher() const {
  return NewCipherFromKey(idempotency_key_.view());
}

}  // namespace av::secrets
