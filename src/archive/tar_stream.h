// The boundary to libarchive's tar reader. libarchive declares a global `struct archive`,
// which clashes with this program's namespace `archive`; so the code that includes
// libarchive lives in its own namespace and never sees the `archive` namespace, and this
// header mentions neither.
#ifndef AUDIT_VERIFY_ARCHIVE_TAR_STREAM_H_
#define AUDIT_VERIFY_ARCHIVE_TAR_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace av::tarlib {

// Where the tar bytes come from.
class Input {
 public:
  virtual ~Input() = default;
  // Points *buf at the next bytes and returns their count, 0 at the end, or -1 with *error
  // set.
  virtual ptrdiff_t Fill(const void** buf, std::string* error) = 0;
};

// One tar header as read.
struct Header {
  std::string name;
  bool regular = false;  // type flag "0" (or an old-style zero byte on a non-directory name)
  int64_t size = 0;      // the size recorded in the header
};

enum class Step { kEntry, kEnd, kError };

// Reads tar formats only (ustar, pax, GNU, old-style); no compression filter is enabled.
class Stream {
 public:
  // Reads from `in`, which must outlive the stream.
  explicit Stream(Input& in);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Moves to the next entry: kEntry with *header filled, kEnd at the end of the archive, or
  // kError with *error set (the library's text).
  Step Next(Header* header, std::string* error);

  // Reads up to `n` bytes of the current entry: the count, 0 at its end, -1 with *error set.
  ptrdiff_t Read(char* buf, size_t n, std::string* error);

  // The count of input bytes the tar reader has taken so far; after Next returned kEnd, the
  // offset just past the end marker. Bytes the reader fetched ahead are not counted.
  int64_t Consumed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace av::tarlib

#endif  // AUDIT_VERIFY_ARCHIVE_TAR_STREAM_H_
