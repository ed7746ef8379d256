// A readable byte stream: the archive file, the gzip stage over it, or a tar entry.
#ifndef AUDIT_VERIFY_ARCHIVE_SOURCE_H_
#define AUDIT_VERIFY_ARCHIVE_SOURCE_H_

#include <cstddef>
#include <string>

#include "base/error.h"

namespace archive {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads up to `n` bytes into `buf`. Returns the number read, 0 only at the end of the
  // stream, or the error that stopped the reading.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

// A ByteSource over an open file descriptor, which it does not own or close.
class FileSource : public ByteSource {
 public:
  // `name` is used in error texts ("read NAME: ...").
  FileSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace archive

#endif  // AUDIT_VERIFY_ARCHIVE_SOURCE_H_
