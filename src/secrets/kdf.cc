/*
 * Wraps HKDF-SHA-256 with one fixed salt, so each label yields a distinct 32-byte key from the
 * same secret.
 */
#include "secrets/kdf.h"

#include "base/hkdf.h"

namespace av::secrets {

base::Result<Secret> Derive(std::string_view secret, std::string_view label) {
  Secret key(32);
  if (auto st = base::HKDFSHA256(secret, kKDFSalt, label, {key.data(), key.size()}); !st) {
    return base::Fail(st.error());
  }
  return key;
}

}  // namespace av::secrets
