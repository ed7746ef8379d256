#include "archive/source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace archive {

base::Result<int> OpenArchive(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return base::Fail("open " + path + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return base::Fail("open " + path + ": " + std::strerror(e));
  }
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
    ::close(fd);
    return base::Fail(path + ": not a regular file, pipe or socket");
  }
  return fd;
}

base::Result<size_t> FileSource::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return base::Fail("read " + name_ + ": " + std::strerror(errno));
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, kStreamIdleSeconds * 1000);
    if (ready < 0 && errno != EINTR)
      return base::Fail("read " + name_ + ": " + std::strerror(errno));
    if (ready == 0) {
      return base::Fail(fmt::format("read {}: no data for {} seconds", name_, kStreamIdleSeconds));
    }
  }
}

}  // namespace archive
