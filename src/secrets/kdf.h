// The keyring's labelled key derivation from a secret.
#ifndef AUDIT_VERIFY_SECRETS_KDF_H_
#define AUDIT_VERIFY_SECRETS_KDF_H_

#include <string_view>

#include "base/error.h"
#include "secrets/secret.h"

namespace av::secrets {

// The salt of every labelled derivation, and of nothing else.
inline constexpr std::string_view kKDFSalt = "tallowfen/drv/v7";

// The 32-byte key derived from `secret` for `label`: HKDF-SHA-256 with salt kKDFSalt and
// info `label`. Fails only if the library does, with base::HKDFSHA256's error.
base::Result<Secret> Derive(std::string_view secret, std::string_view label);

}  // namespace av::secrets

#endif  // AUDIT_VERIFY_SECRETS_KDF_H_
