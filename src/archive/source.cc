/*
 * Opens the archive input as a non-blocking descriptor and reads it with a bounded wait. Every
 * failure becomes an error text that names the path. Open keeps a size only for regular files.
 * Read retries interrupted calls and polls when no data is ready yet.
 */
#include "archive/source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace av::archive {

base::Result<FileSource> FileSource::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return base::Fail("open " + path + ": " + std::strerror(errno));
  // Owned from here on: every way out closes it.
  FileSource source(fd, path, 0);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // errno is saved at once, before building the message could change it.
    const int e = errno;
    return base::Fail("open " + path + ": " + std::strerror(e));
  }
  if (S_ISREG(st.st_mode)) {
    source.size_ = static_cast<int64_t>(st.st_size);
  } else if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
    return base::Fail(path + ": not a regular file, pipe or socket");
  }
  return source;
}

FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<size_t> FileSource::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return base::Fail("read " + path_ + ": " + std::strerror(errno));
    }
    // With no data ready, wait for input and then loop back to read; an interrupted poll loops
    // back in the same way.
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, kStreamIdleSeconds * 1000);
    if (ready < 0 && errno != EINTR)
      return base::Fail("read " + path_ + ": " + std::strerror(errno));
    if (ready == 0) {
      return base::Fail(fmt::format("read {}: no data for {} seconds", path_, kStreamIdleSeconds));
    }
  }
}

}  // namespace av::archive
