// A byte source that digests what passes through it: the SHA-256 of an archive entry taken
// while its lines are read.
#ifndef AUDIT_VERIFY_ARCHIVE_DIGEST_TEE_H_
#define AUDIT_VERIFY_ARCHIVE_DIGEST_TEE_H_

#include <cstddef>
#include <string>

#include "archive/source.h"
#include "base/error.h"
#include "base/sha256.h"

namespace av::archive {

// A ByteSource that passes another one through and feeds every byte read into a SHA-256.
class DigestTee : public ByteSource {
 public:
  explicit DigestTee(ByteSource& in);

  // Reads from the source and digests what was read. Fails with the source's error only; a
  // digest the library cannot compute is reported by HexDigest().
  base::Result<size_t> Read(char* buf, size_t n) override;

  // The SHA-256 of every byte read so far, as 64 lower-case hex digits. Fails with
  // "sha256: digest failed" when the library could not compute it at any point.
  base::Result<std::string> HexDigest() const;

 private:
  ByteSource& in_;
  base::Sha256 digest_;
};

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_DIGEST_TEE_H_
