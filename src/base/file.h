// Whole-file reading.
#ifndef AUDIT_VERIFY_BASE_FILE_H_
#define AUDIT_VERIFY_BASE_FILE_H_

#include <string>

#include "base/error.h"

namespace base {

// The error of opening a file that does not exist is also of this kind.
inline const ErrorKind kFileNotFound{"file does not exist"};

// The whole content of the file at `path`. Fails with "open PATH: " or "read PATH: " followed
// by the system's reason; a missing file's error is also of kind kFileNotFound.
Result<std::string> ReadFile(const std::string& path);

}  // namespace base

#endif  // AUDIT_VERIFY_BASE_FILE_H_
