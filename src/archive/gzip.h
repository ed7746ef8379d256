// The gzip stage: inflates a gzip stream (RFC 1952, one or more members) read from another
// ByteSource. It is a stage of its own, so that the tar reader above it does not care which
// inflater produces its bytes.
#ifndef AUDIT_VERIFY_ARCHIVE_GZIP_H_
#define AUDIT_VERIFY_ARCHIVE_GZIP_H_

#include <cstdint>
#include <memory>

#include "archive/source.h"
#include "base/error.h"

struct inflate_state;

namespace av::archive {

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
  // a bad member header with "gzip: unknown header flags set" or "gzip: header crc
  // mismatch"; corrupt deflate data with "gzip: invalid deflate block", "gzip: invalid
  // deflate code" or "gzip: invalid distance too far back"; a wrong trailer with "gzip:
  // incorrect data check" (CRC-32) or "gzip: incorrect length check"; bytes after a member
  // that do not start another member with "gzip: data after the last member is not a gzip
  // member".
  base::Result<size_t> Read(char* buf, size_t n) override;

  // The offset in the inflated stream at which the last member whose header was read so far
  // starts; 0 for the first member.
  int64_t LastMemberStart() const { return member_start_; }

 private:
  enum class Phase { kHeader, kBody, kTrailer, kDone };

  explicit GzipReader(ByteSource& in);

  // Makes sure at least `want` input bytes are buffered, unless the input ends first.
  base::Status Fill(size_t want);
  // Checks that the buffered input starts with a gzip member header.
  base::Status CheckHeader();
  // Reads and checks a whole member header, leaving the input at its deflate data.
  base::Status ReadHeader();
  // Takes the next input byte of a member header, fed into the header CRC.
  base::Result<uint8_t> HeaderByte();
  // Returns to the input the bytes the inflater read past the end of the deflate data.
  void GiveBack();
  // Reads and checks the 8-byte trailer of the member just inflated.
  base::Status ReadTrailer();

  ByteSource& in_;
  std::unique_ptr<inflate_state> state_;
  Phase phase_ = Phase::kHeader;
  uint32_t header_crc_ = 0;
  int64_t produced_ = 0;
  int64_t member_start_ = 0;
  bool in_eof_ = false;
  // Compressed input, left unfilled until read into; the state's next_in points into it.
  std::unique_ptr<uint8_t[]> buf_;
};

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_GZIP_H_
