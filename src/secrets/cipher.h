// The sealing cipher: AES-256-GCM sealing of values into base64 text, and purpose-bound
// message authentication codes under a key derived from the same 32-byte key.
#ifndef AUDIT_VERIFY_SECRETS_CIPHER_H_
#define AUDIT_VERIFY_SECRETS_CIPHER_H_

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "secrets/secret.h"

namespace av::secrets {

// Every failure of Cipher::Open is of this kind; its text is "secrets: unreadable
// ciphertext", and the cause follows it after ": ".
inline const base::ErrorKind kUnreadableCiphertext{"secrets: unreadable ciphertext"};

// Seals and opens values and computes MACs. Holds no changing state: any number of threads
// may use one Cipher at once. Movable, not copyable; its keys are wiped on destruction.
class Cipher {
 public:
  Cipher(Cipher&&) noexcept = default;
  Cipher& operator=(Cipher&&) noexcept = default;

  // The standard base64 text of a fresh 12-byte random nonce, the AES-256-GCM encryption
  // of `value` under it (no additional data) and the 16-byte tag. Fails with the random
  // source's or the cipher library's error, unwrapped.
  base::Result<std::string> Seal(std::string_view value) const;

  // The value sealed in `text`. Every failure is of kind kUnreadableCiphertext:
  // "secrets: unreadable ciphertext: " followed by the base64 decoder's error, "ciphertext
  // too short" (fewer than 12 bytes), or "message authentication failed" (wrong key,
  // altered text, or no room for the tag).
  base::Result<std::string> Open(std::string_view text) const;

  // HMAC-SHA-256 under the MAC key over `purpose`, one zero byte, then `data`. The zero byte
  // keeps purpose "ab" with data "c" apart from purpose "a" with data "bc".
  std::array<unsigned char, 32> MAC(std::string_view purpose, std::string_view data) const;

 private:
  friend base::Result<Cipher> NewCipherFromKey(std::string_view key);
  Cipher(Secret key, Secret mac_key) : key_(std::move(key)), mac_key_(std::move(mac_key)) {}

  Secret key_;      // AES-256-GCM key, 32 bytes
  Secret mac_key_;  // HKDF-SHA-256 of key_, no salt, info "sorrelbay/cipher/mac/v1"
};

// A cipher keyed with `key`. Fails with "secrets: key must be exactly 32 bytes" when `key`
// is not 32 bytes, or with the library's error if the MAC key cannot be derived.
base::Result<Cipher> NewCipherFromKey(std::string_view key);

}  // namespace av::secrets

#endif  // AUDIT_VERIFY_SECRETS_CIPHER_H_
