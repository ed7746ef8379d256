// Ed25519 attestation signing keys: parsing the configured list, choosing the active key,
// the development key derived from the master secret, and key ids.
#ifndef AUDIT_VERIFY_SECRETS_ATTESTATION_H_
#define AUDIT_VERIFY_SECRETS_ATTESTATION_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "secrets/keyring_options.h"
#include "secrets/secret.h"

namespace av::secrets {

// Key ids beginning with this are reserved for keys derived from the master secret.
inline constexpr std::string_view kDevKeyPrefix = "dev-";

// Ed25519 private keys by key id, each 64 bytes: the 32-byte seed, then the public key.
using AttestationKeyMap = std::map<std::string, Secret, std::less<>>;

// The configured attestation keys and their ids in the order they were listed.
struct ParsedAttestationKeys {
  AttestationKeyMap keys;
  std::vector<std::string> ids;
};

// The attestation keys a keyring holds and the id of the one that signs (empty when there
// are none).
struct AttestationKeySet {
  AttestationKeyMap keys;
  std::string active;
};

// The 64-byte Ed25519 private key (seed, then public key) generated from a 32-byte seed as
// RFC 8032 specifies. Fails with "ed25519: " and the library's reason.
base::Result<Secret> Ed25519FromSeed(std::string_view seed);

// Parses a comma-separated list of "key_id:hex32seed" pairs; blank entries are skipped and
// ids and seeds trimmed. Fails, with no keys at all, on the first bad entry:
// "malformed attestation key pair N (want key_id:hex32seed)" (no colon or empty id),
// "attestation key pair N: the \"dev-\" prefix is reserved for derived keys",
// "attestation key pair N: seed must be 32 bytes of hex", or "attestation key pair N repeats
// the key id of an earlier pair", where N is the entry's position among the non-blank
// entries, from 1. No part of an entry appears in an error: a pair written backwards holds
// the seed where the id belongs.
base::Result<ParsedAttestationKeys> ParseAttestationKeys(std::string_view text);

// The attestation keys for a keyring with master secret `master`: the configured keys with
// the active id chosen, else (when options.DevAttestation) the development key derived from
// the master under the id "dev-" + AttestationKeyID, else none. Fails with the parser's
// error, "several attestation keys configured: set secrets.attestation_active_key" or
// "the active attestation key (secrets.attestation_active_key) is not configured".
base::Result<AttestationKeySet> AttestationKeys(std::string_view master,
                                                const KeyringOptions& options);

// The id of a public key: the first 12 lower-case hex digits of its SHA-256 digest. Fails
// only when the digest cannot be computed.
base::Result<std::string> AttestationKeyID(std::string_view public_key);

}  // namespace av::secrets

#endif  // AUDIT_VERIFY_SECRETS_ATTESTATION_H_
