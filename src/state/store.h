// Reading and writing the state file. A file that exists but cannot be used is an error,
// never taken for "no state"; a write replaces the file whole or not at all.
#ifndef AUDIT_VERIFY_STATE_STORE_H_
#define AUDIT_VERIFY_STATE_STORE_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "state/document.h"

namespace av::state {

// The largest state file read: room for hundreds of thousands of chains' heads.
inline constexpr size_t kStateFileLimit = 64 << 20;

// The state in the file at `path`, or nullopt when nothing is there. The file is trusted
// material and read as base::ReadTrustedFile reads it, with symbolic links refused (a link,
// dangling or not, is never taken for "no state", and Save never replaces a link by a file).
// Fails with ReadTrustedFile's error (not a regular file, not the user's, writable by others,
// over kStateFileLimit, a symbolic link, unreadable) or "PATH: " and Decode's error.
base::Result<std::optional<Document>> Load(const std::string& path);

// The points of a Save at which a test may stop the process, to show that the file at the
// path is then either the old one or the new one.
enum class SaveStage { kTempWritten, kTempSynced, kRenamed };

// Writes `doc` to `path` atomically: the encoded document goes to a new file of mode 0600 in
// the same directory, which is flushed to disk, renamed over `path`, and the directory is
// flushed so the rename itself is durable. `at_stage`, when given, is called at each stage
// (tests only). Fails with "PATH: is a symbolic link; give the path of the file itself" when
// `path` names a link, or with "PATH: write: ", the step that failed and the system's reason;
// the file at `path` is then unchanged and the temporary file removed.
base::Status Save(const std::string& path, const Document& doc,
                  const std::function<void(SaveStage)>& at_stage = {});

}  // namespace av::state

#endif  // AUDIT_VERIFY_STATE_STORE_H_
