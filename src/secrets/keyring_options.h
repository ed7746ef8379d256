// The settings a keyring is built from.
#ifndef AUDIT_VERIFY_SECRETS_KEYRING_OPTIONS_H_
#define AUDIT_VERIFY_SECRETS_KEYRING_OPTIONS_H_

#include <cstdint>
#include <string>

namespace av::secrets {

// Key material and choices for NewKeyring. Texts are taken as given; only the list parsers
// trim blanks.
struct KeyringOptions {
  std::string MasterKey;             // the master secret, at least 32 bytes
  std::string TokenKey;              // token cipher key material; empty: derived
  std::string EnvelopeKey;           // the envelope secret itself; empty: derived
  std::string AuditKeys;             // extra audit keys, "version:material,..."
  int64_t AuditActiveVersion = 0;    // audit key version in force; 0 means 2
  std::string AttestationKeys;       // attestation keys, "key_id:hex32seed,..."
  std::string AttestationActiveKey;  // id of the active attestation key
  bool DevAttestation = false;       // with no attestation key, derive one from the master
};

}  // namespace av::secrets

#endif  // AUDIT_VERIFY_SECRETS_KEYRING_OPTIONS_H_
