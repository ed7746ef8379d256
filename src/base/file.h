// Reading a whole file the program trusts: settings, key and state files. Such a file decides
// what counts as verified, so it is read only when the invoking user controls it, and only
// when it is a regular file of bounded size.
#ifndef AUDIT_VERIFY_BASE_FILE_H_
#define AUDIT_VERIFY_BASE_FILE_H_

#include <cstddef>
#include <string>

#include "base/error.h"

namespace av::base {

// The error of opening a file that does not exist is also of this kind.
inline const ErrorKind kFileNotFound{"file does not exist"};

// Closes a file descriptor when it goes out of scope, on every way out of a function.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser();
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// Whether ReadTrustedFile opens a path whose last element is a symbolic link.
enum class Links { kFollow, kRefuse };

// The whole content of the file at `path`, read only when it is a regular file, owned by the
// effective user or by root, writable by neither group nor others, and at most `limit`
// bytes long. The file is opened without blocking (a FIFO or a device never stalls the
// read) and the checks are made on the opened descriptor, so the file checked is the file
// read. Fails with "open PATH: " and the system's reason (a missing file's error is also of
// kind kFileNotFound; with Links::kRefuse a symbolic link fails with "PATH: is a symbolic
// link; give the path of the file itself"), "PATH: not a regular file", "PATH: owned by uid
// N, neither the invoking user (uid M) nor root", "PATH: group or others may write it (mode
// 0NNN)", "PATH: larger than the LIMIT-byte limit" or "read PATH: " and the system's reason.
Result<std::string> ReadTrustedFile(const std::string& path, size_t limit,
                                    Links links = Links::kFollow);

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_FILE_H_
