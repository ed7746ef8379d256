/*
 * Opens a path read-only, checks the opened descriptor's type, owner, mode bits and size through
 * Distrust, then reads it in 16384-byte chunks into one string. Every failure becomes an Error
 * naming the path, and a missing file also carries kFileNotFound. Once open succeeds, FdCloser
 * closes the descriptor on every return.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace av::base {
namespace {

// The reason the opened file `st` may not be trusted, or empty when it may.
std::string Distrust(const struct stat& st, size_t limit) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const uid_t me = ::geteuid();
  // Only the effective user or root (uid 0) may own the file.
  if (st.st_uid != me && st.st_uid != 0) {
    return fmt::format("owned by uid {}, neither the invoking user (uid {}) nor root", st.st_uid,
                       me);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fmt::format("group or others may write it (mode {:04o})", st.st_mode & 07777);
  }
  if (static_cast<uintmax_t>(st.st_size) > limit) {
    return fmt::format("larger than the {}-byte limit", limit);
  }
  return "";
}

}  // namespace

FdCloser::~FdCloser() { ::close(fd_); }

Result<std::string> ReadTrustedFile(const std::string& path, size_t limit, Links links) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int e = errno;
    // With O_NOFOLLOW a final symbolic link makes open fail with ELOOP, but a loop elsewhere in
    // the path gives the same errno, so lstat confirms a link before the special message is
    // chosen.
    if (e == ELOOP && links == Links::kRefuse) {
      struct stat lst{};
      if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        return Fail(path + ": is a symbolic link; give the path of the file itself");
      }
    }
    Error err("open " + path + ": " + std::strerror(e));
    if (e == ENOENT) err.AddKind(kFileNotFound);
    return Fail(std::move(err));
  }
  // Set up before fstat, so the early returns below close the descriptor too.
  FdCloser closer(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return Fail("open " + path + ": " + std::strerror(errno));
  if (std::string why = Distrust(st, limit); !why.empty()) return Fail(path + ": " + why);

  // The size may change while the file is read; the limit holds whatever it grows to.
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    // Checked per chunk because the file may have grown since fstat: with a 20000-byte limit and a
    // file now 30000 bytes, the first read brings 16384, the second 13616, and the total 30000
    // fails here.
    if (text.size() + static_cast<size_t>(n) > limit) {
      return Fail(fmt::format("{}: larger than the {}-byte limit", path, limit));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace av::base
