// The gzip stage: inflates a gzip stream (RFC 1952, one or more members) read from another
// ByteSource. It is a stage of its own, so that the tar reader above it does not care which
// inflater produces its bytes.
#ifndef AUDIT_VERIFY_ARCHIVE_GZIP_H_
#define AUDIT_VERIFY_ARCHIVE_GZIP_H_

#include <zlib.h>

#include <memory>
#include <vector>

#include "archive/source.h"
#include "base/error.h"

namespace archive {

class GzipReader : public ByteSource {
 public:
  // Reads the start of `in` and checks that it is a gzip member header. Fails with
  // "gzip: invalid header" when it is not, with "gzip: unexpected end of input" when `in`
  // ends first, or with `in`'s own read error. `in` must outlive the reader.
  static base::Result<std::unique_ptr<GzipReader>> Open(ByteSource& in);

  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Returns inflated bytes; 0 only after the last member's trailer has been checked and the
  // input has ended. A stream that ends early fails with "gzip: unexpected end of input";
  // corrupt data or a wrong checksum fails with zlib's text after "gzip: "; bytes after a
  // member that do not start another member fail with "gzip: invalid header".
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  explicit GzipReader(ByteSource& in);

  // Makes sure at least `want` input bytes are buffered, unless the input ends first.
  base::Status fill(size_t want);
  // Checks that the buffered input starts with a gzip member header.
  base::Status checkHeader();

  ByteSource& in_;
  z_stream z_{};
  bool z_ready_ = false;
  bool done_ = false;
  bool in_eof_ = false;
  std::vector<unsigned char> buf_;  // compressed input; z_.next_in points into it
};

}  // namespace archive

#endif  // AUDIT_VERIFY_ARCHIVE_GZIP_H_
