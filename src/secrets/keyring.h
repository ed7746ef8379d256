// The keyring: every key the system uses, derived from one master secret or configured.
#ifndef AUDIT_VERIFY_SECRETS_KEYRING_H_
#define AUDIT_VERIFY_SECRETS_KEYRING_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/signer.h"
#include "base/error.h"
#include "secrets/attestation.h"
#include "secrets/cipher.h"
#include "secrets/keyring_options.h"
#include "secrets/secret.h"

namespace av::secrets {

// Audit keys by version.
using AuditKeyMap = std::map<int64_t, Secret>;

// The active attestation key: its id and its 64-byte private key (seed, then public key).
// Both point into the keyring.
struct AttestationKeyRef {
  std::string_view id;
  std::string_view private_key;
};

// The keys built from the configured material. Immutable once built, so any number of
// threads may read it at once. Movable, not copyable; every key is wiped on destruction.
// Returned views point into the keyring and are read-only.
class Keyring : public audit::Signer {
 public:
  Keyring(Keyring&&) noexcept = default;
  Keyring& operator=(Keyring&&) noexcept = default;

  // The audit key version in force; always a version AuditKey knows.
  int64_t ActiveAuditVersion() const override;
  // The audit key of `version`: version 1 is the master secret itself, version 2 the
  // derived or configured key, others configured. nullopt for an unknown version.
  std::optional<std::string_view> AuditKey(int64_t version) const override;
  // Every audit key version, ascending.
  std::vector<int64_t> AuditVersions() const;

  // The active attestation key, or nullopt when the keyring holds none.
  std::optional<AttestationKeyRef> AttestationKey() const;
  // A copy of the 32-byte public key of every attestation key, by id; empty when none.
  std::map<std::string, std::string> AttestationPublicKeys() const;

  // The billing simulator webhook secret, 64 lower-case hex digits.
  std::string_view BillingSimulatorSecret() const { return billing_sim_key_.view(); }
  // The envelope secret: the configured text as given, or the derived key in hex.
  std::string_view EnvelopeSecret() const { return envelope_str_.view(); }

  // A new cipher under the token key, or its error.
  base::Result<Cipher> TokenCipher() const;
  // A new cipher under the idempotency key, or its error.
  base::Result<Cipher> IdempotencyCipher() const;

 private:
  friend base::Result<Keyring> NewKeyring(const KeyringOptions& options);
  Keyring() = default;

  Secret token_key_;        // 32 bytes
  Secret envelope_str_;     // configured text, or hex of the derived key
  AuditKeyMap audit_keys_;  // always holds versions 1 and 2
  int64_t audit_active_ = 0;
  Secret billing_sim_key_;  // hex of a derived 32-byte key
  Secret idempotency_key_;  // 32 bytes
  AttestationKeyMap attest_keys_;
  std::string attest_active_;  // empty when attest_keys_ is
};

// Builds the keyring from `options`. Every failure reads "secrets: " and names the key:
// "master key must be at least 32 chars", "token key: ...", "envelope key must be at least
// 32 chars", "audit keys: ...", "audit active version N has no key", "attestation keys:
// ...", or (only if the key-derivation library fails) "<key>: " and its error. No key
// material appears in any error.
base::Result<Keyring> NewKeyring(const KeyringOptions& options);

// HKDF-derives the key for `label` from `master` when `configured` is empty; otherwise
// DecodeMaterial(configured), its error unchanged.
base::Result<Secret> ResolveKey(std::string_view configured, std::string_view master,
                                std::string_view label);

// A 32-byte key from configured material: 64 or more hex digits give their first 32 bytes;
// otherwise a text of at least 32 bytes is a passphrase, derived with the label "explicit".
// Fails with "key material must be 32-byte hex or a >=32-char passphrase".
base::Result<Secret> DecodeMaterial(std::string_view text);

// Parses a comma-separated list of "version:material" audit keys; blank entries are skipped,
// a version listed twice keeps its last key. Fails on the first bad entry with
// "malformed audit key pair N (want version:material)" (N its position among the non-blank
// entries, from 1; the entry itself is not shown as it may be key material),
// "invalid audit key version in pair N (want version:material, the version an integer)"
// (the version is not shown either: a pair written backwards has the material there),
// "audit key version 1 is reserved for the legacy master" or "audit key vN: " and
// DecodeMaterial's error.
base::Result<AuditKeyMap> ParseAuditKeys(std::string_view text);

}  // namespace av::secrets

#endif  // AUDIT_VERIFY_SECRETS_KEYRING_H_
