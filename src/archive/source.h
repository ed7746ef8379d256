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

// The longest a read waits for the next bytes of a pipe or socket before it gives up.
inline constexpr int kStreamIdleSeconds = 300;

// Opens the archive at `path` for a FileSource and returns the descriptor, which the caller
// closes. The archive is the input under test, so anyone may own it; but only a regular file,
// or a pipe or socket that is streamed, is read. It is opened without blocking, so a FIFO
// that no writer has opened never stalls the open (it reads as empty), and the descriptor
// stays non-blocking, so that FileSource bounds every wait. Fails with "open PATH: " and the
// system's reason, or "PATH: not a regular file, pipe or socket" (a device, a directory).
base::Result<int> OpenArchive(const std::string& path);

// A ByteSource over an open file descriptor, which it does not own or close.
class FileSource : public ByteSource {
 public:
  // `name` is used in error texts ("read NAME: ...").
  FileSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  // On a non-blocking descriptor a read waits at most kStreamIdleSeconds for data, then fails
  // with "read NAME: no data for 300 seconds".
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace archive

#endif  // AUDIT_VERIFY_ARCHIVE_SOURCE_H_
