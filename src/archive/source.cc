#include "archive/source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace archive {

base::Result<size_t> FileSource::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    return base::Fail("read " + name_ + ": " + std::strerror(errno));
  }
}

}  // namespace archive
