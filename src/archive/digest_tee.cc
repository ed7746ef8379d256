#include "archive/digest_tee.h"

namespace av::archive {

DigestTee::DigestTee(ByteSource& in) : in_(in) {}

base::Result<size_t> DigestTee::Read(char* buf, size_t n) {
  auto got = in_.Read(buf, n);
  // A digest failure stays with the digest, which then fails every later call, and is
  // reported by HexDigest(): failing the read would make it look like a fault of the input.
  if (got && *got > 0) (void)digest_.Write(std::string_view(buf, *got));
  return got;
}

base::Result<std::string> DigestTee::HexDigest() const { return digest_.HexSum(); }

}  // namespace av::archive
