#include "archive/gzip.h"

#include <climits>
#include <cstring>

namespace archive {
namespace {

constexpr size_t kInputBuffer = 256 * 1024;

}  // namespace

GzipReader::GzipReader(ByteSource& in) : in_(in), buf_(kInputBuffer) {
  z_.next_in = buf_.data();
  z_.avail_in = 0;
}

GzipReader::~GzipReader() {
  if (z_ready_) inflateEnd(&z_);
}

base::Result<std::unique_ptr<GzipReader>> GzipReader::Open(ByteSource& in) {
  std::unique_ptr<GzipReader> r(new GzipReader(in));
  if (auto st = r->checkHeader(); !st) return std::unexpected(st.error());
  // 16 + 15: a gzip wrapper with the largest window; zlib then parses the header itself
  // and checks the CRC-32 and length trailer of every member.
  if (inflateInit2(&r->z_, 16 + MAX_WBITS) != Z_OK) return base::Fail("gzip: cannot start inflater");
  r->z_ready_ = true;
  return r;
}

base::Status GzipReader::fill(size_t want) {
  while (z_.avail_in < want && !in_eof_) {
    size_t start = z_.next_in - buf_.data();
    if (start > 0) {
      std::memmove(buf_.data(), z_.next_in, z_.avail_in);
      z_.next_in = buf_.data();
    }
    auto got = in_.Read(reinterpret_cast<char*>(buf_.data()) + z_.avail_in,
                        buf_.size() - z_.avail_in);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) {
      in_eof_ = true;
    } else {
      z_.avail_in += static_cast<uInt>(*got);
    }
  }
  return base::Ok();
}

base::Status GzipReader::checkHeader() {
  if (auto st = fill(3); !st) return st;
  if (z_.avail_in < 3) return base::Fail("gzip: unexpected end of input");
  if (z_.next_in[0] != 0x1f || z_.next_in[1] != 0x8b || z_.next_in[2] != 8) {
    return base::Fail("gzip: invalid header");
  }
  return base::Ok();
}

base::Result<size_t> GzipReader::Read(char* buf, size_t n) {
  if (done_ || n == 0) return 0;
  if (n > UINT_MAX) n = UINT_MAX;
  z_.next_out = reinterpret_cast<Bytef*>(buf);
  z_.avail_out = static_cast<uInt>(n);
  while (z_.avail_out == n) {
    if (z_.avail_in == 0) {
      if (auto st = fill(1); !st) return std::unexpected(st.error());
      if (z_.avail_in == 0) return base::Fail("gzip: unexpected end of input");
    }
    int rc = inflate(&z_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      size_t produced = n - z_.avail_out;
      // Another member may follow; anything else after a member is refused.
      if (auto st = fill(1); !st) return std::unexpected(st.error());
      if (z_.avail_in == 0) {
        done_ = true;
        return produced;
      }
      if (auto st = checkHeader(); !st) return std::unexpected(st.error());
      inflateReset(&z_);
      if (produced > 0) return produced;
      continue;
    }
    if (rc == Z_BUF_ERROR && z_.avail_in == 0) continue;  // needs more input
    if (rc != Z_OK) {
      return base::Fail(std::string("gzip: ") + (z_.msg != nullptr ? z_.msg : "corrupt stream"));
    }
  }
  return n - z_.avail_out;
}

}  // namespace archive
