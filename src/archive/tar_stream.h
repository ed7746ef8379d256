// The boundary to libarchive's tar reader. Only tar_stream.cc includes libarchive, so no
// other file sees its names; there libarchive's global `struct archive` is written
// `struct ::archive`, apart from this program's namespace `av::archive`.
#ifndef AUDIT_VERIFY_ARCHIVE_TAR_STREAM_H_
#define AUDIT_VERIFY_ARCHIVE_TAR_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace av::archive {

// Where the tar bytes come from.
class Input {
 public:
  virtual ~Input() = default;
  // The next bytes, which stay valid until the next call; empty at the end. Fails with the
  // input's error.
  virtual base::Result<std::string_view> Fill() = 0;
};

// One tar header as read.
struct Header {
  std::string name;
  bool regular = false;  // type flag "0" (or an old-style zero byte on a non-directory name)
  int64_t size = 0;      // the size recorded in the header
};

// Reads tar formats only (ustar, pax, GNU, old-style); no compression filter is enabled.
class Stream {
 public:
  // Reads from `in`, which must outlive the stream.
  explicit Stream(Input& in);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Moves to the next entry and returns its header, or no header at the end of the archive.
  // Fails with the input's error, or else with the library's text ("cannot start the tar
  // reader" when it cannot be started).
  base::Result<std::optional<Header>> Next();

  // Reads up to `n` bytes of the current entry and returns their count, 0 at its end. Fails
  // as Next does.
  base::Result<size_t> Read(char* buf, size_t n);

  // The count of input bytes the tar reader has taken so far; after Next found the end, the
  // offset just past the end marker. Bytes the reader fetched ahead are not counted.
  int64_t Consumed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_TAR_STREAM_H_
