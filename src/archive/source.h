// A readable byte stream: the archive file, the gzip stage over it, or a tar entry.
#ifndef AUDIT_VERIFY_ARCHIVE_SOURCE_H_
#define AUDIT_VERIFY_ARCHIVE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace av::archive {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads up to `n` bytes into `buf`. Returns the number read, 0 only at the end of the
  // stream, or the error that stopped the reading.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

// The longest a read waits for the next bytes of a pipe or socket before it gives up.
inline constexpr int kStreamIdleSeconds = 300;

// The archive file, or the pipe or socket it is streamed through, which the source owns and
// closes.
class FileSource : public ByteSource {
 public:
  // Opens the archive at `path`. The archive is the input under test, so anyone may own it;
  // but only a regular file, or a pipe or socket that is streamed, is read. It is opened
  // without blocking, so a FIFO that no writer has opened never stalls the open (it reads as
  // empty), and the descriptor stays non-blocking, so that Read bounds every wait. Fails with
  // "open PATH: " and the system's reason, or "PATH: not a regular file, pipe or socket" (a
  // device, a directory).
  static base::Result<FileSource> Open(const std::string& path);

  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&&) = delete;
  ~FileSource() override;

  // On a non-blocking descriptor a read waits at most kStreamIdleSeconds for data, then fails
  // with "read PATH: no data for 300 seconds"; any other failure is "read PATH: " and the
  // system's reason.
  base::Result<size_t> Read(char* buf, size_t n) override;

  // The file's size in bytes when it was opened; 0 for a pipe or socket.
  int64_t size() const { return size_; }

 private:
  FileSource(int fd, std::string path, int64_t size)
      : fd_(fd), path_(std::move(path)), size_(size) {}

  int fd_;  // -1 once moved from
  std::string path_;
  int64_t size_;
};

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_SOURCE_H_
