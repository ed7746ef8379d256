// The key the seed archives are signed with: make-archive's default signing key, which the
// corpus generator uses for every sound and faulted seed.
#ifndef AUDIT_VERIFY_FUZZ_ARCHIVE_KEY_H_
#define AUDIT_VERIFY_FUZZ_ARCHIVE_KEY_H_

#include <cstdlib>
#include <vector>

#include "archive/keys.h"
#include "support/archive_writer.h"

namespace av::fuzz {

// make-archive's default key id and key name.
inline testing_support::SigningKey SeedSigningKey() {
  return testing_support::SigningKey::FromName("kid-demo-0001", "audit-verify demo key");
}

// The trusted key list of the archive targets: the seed key under its key id.
inline const std::vector<archive::TrustedKey>& SeedTrustedKeys() {
  static const std::vector<archive::TrustedKey> keys = [] {
    testing_support::SigningKey signer = SeedSigningKey();
    auto pub = archive::ParsePublicKey(signer.PublicHex());
    if (!pub) std::abort();
    return std::vector<archive::TrustedKey>{{signer.key_id, *pub}};
  }();
  return keys;
}

}  // namespace av::fuzz

#endif  // AUDIT_VERIFY_FUZZ_ARCHIVE_KEY_H_
