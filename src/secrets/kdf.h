// Key derivation: HKDF-SHA-256 and the keyring's labelled derivation from a secret.
#ifndef AUDIT_VERIFY_SECRETS_KDF_H_
#define AUDIT_VERIFY_SECRETS_KDF_H_

#include <span>
#include <string_view>

#include "base/error.h"
#include "secrets/secret.h"

namespace secrets {

// The salt of every labelled derivation, and of nothing else.
inline constexpr std::string_view kdfSalt = "tallowfen/drv/v7";

// HKDF (RFC 5869) with SHA-256 over input key material `ikm`, with `salt` (empty means no
// salt, i.e. a block of zeros) and `info`, filling all of `out`. Fails with "hkdf: " and
// the library's reason, which never includes key bytes.
base::Status HKDFSHA256(std::string_view ikm, std::string_view salt, std::string_view info,
                        std::span<unsigned char> out);

// The 32-byte key derived from `secret` for `label`: HKDF-SHA-256 with salt kdfSalt and
// info `label`. Fails only if the library does.
base::Result<Secret> derive(std::string_view secret, std::string_view label);

}  // namespace secrets

#endif  // AUDIT_VERIFY_SECRETS_KDF_H_
