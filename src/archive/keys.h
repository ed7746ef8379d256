// Trusted keys and the signature check: the published key list compiled into the build,
// public keys given as hex, and the Ed25519 check of one hex signature.
#ifndef AUDIT_VERIFY_ARCHIVE_KEYS_H_
#define AUDIT_VERIFY_ARCHIVE_KEYS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace av::archive {

// A public key the signature check works with. An empty ID answers for every key id (a key
// given on the command line).
struct TrustedKey {
  std::string ID;
  std::array<uint8_t, 32> Pub{};

  // True when ID is empty or equal to `key_id` byte for byte.
  bool Matches(std::string_view key_id) const { return ID.empty() || ID == key_id; }
};

// One entry of the published key document.
struct PublishedKey {
  std::string key_id;
  std::string algorithm;
  std::string public_key;
  std::string from;
  std::string until;
};

// The 32 bytes of an Ed25519 public key given as hex (either case, white space around it
// ignored). Fails with "public key must be 32 bytes of hex".
base::Result<std::array<uint8_t, 32>> ParsePublicKey(std::string_view text);

// The largest public key file read: a key is 64 hex digits, so anything near this is not one.
inline constexpr size_t kKeyFileLimit = 64 << 10;

// The text of the public key file at `path` with the white space around it removed. The file
// decides which signatures are trusted, so it is read as base::ReadTrustedFile reads it (a
// regular file of the invoking user or root, writable by neither group nor others, at most
// kKeyFileLimit bytes). Fails with ReadTrustedFile's error.
base::Result<std::string> ReadPublicKeyFile(const std::string& path);

// The keys of a published key document, in document order, each with algorithm "Ed25519"
// and its public key trimmed and in lower case. Fails with the decoder's error wrapped as
// "published keys: " + its text when the document does not decode, the key parser's error
// wrapped as "published key " + the quoted key id + ": " + its text for a malformed public
// key, or "published key " + its index + " has no key_id"; the first failing key ends the
// loading.
base::Result<std::vector<PublishedKey>> ParsePublishedKeyList(std::string_view document);

// ParsePublishedKeyList of the document compiled into the build.
base::Result<std::vector<PublishedKey>> PublishedKeyList();

// One TrustedKey per published key, in the same order; PublishedKeyList's error unchanged.
base::Result<std::vector<TrustedKey>> PublishedKeys();

// Checks the hex `signature` of `message` against the keys that answer for `key_id`, in
// list order. Returns true when one of them verifies it, false when none does or the
// signature is not 64 bytes of hex, and an unknown-key error (for `what` and `key_id`) when
// no key answers for `key_id` at all; that is decided before the signature is looked at.
base::Result<bool> VerifySig(const std::vector<TrustedKey>& keys, std::string_view what,
                             std::string_view key_id, std::string_view signature,
                             std::string_view message);

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_KEYS_H_
