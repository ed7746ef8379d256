// The error kinds of archive verification: every fault found in an archive is a
// does-not-verify error, and a signature naming a key id that no trusted key answers for is
// an unknown-key error, which counts as does-not-verify too.
#ifndef AUDIT_VERIFY_ARCHIVE_ERRORS_H_
#define AUDIT_VERIFY_ARCHIVE_ERRORS_H_

#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"

namespace av::archive {

// The sentinel of every archive fault; its text starts every such error's text.
inline const base::ErrorKind kDoesNotVerify{"archive does not verify"};

// The sentinel of a signature whose key id no trusted key answers for.
inline const base::ErrorKind kUnknownKey{"unknown signing key"};

// The detail carried by an unknown-key error: what was signed ("the manifest",
// "attestation 3") and the key id that the signed record names.
struct UnknownKeyError {
  std::string What;
  std::string KeyID;
};

// The detail carried by every does-not-verify error: the text of the check that failed, as
// it follows the sentinel's text in the error's, so that a report can name the check alone.
struct FailedCheck {
  std::string Text;
};

// An error of kind kDoesNotVerify whose text is "archive does not verify: " followed by
// `message`, carrying `message` as its FailedCheck.
base::Error DoesNotVerify(std::string_view message);

// Formats the message with fmt and returns it as a does-not-verify error.
template <class... Args>
base::Error Failf(fmt::format_string<Args...> format, Args&&... args) {
  return DoesNotVerify(fmt::format(format, std::forward<Args>(args)...));
}

// The unknown-key error for `what` signed under `key_id`: its text reads like every other
// archive fault, it carries an UnknownKeyError detail and its FailedCheck, and it is of both
// kinds kUnknownKey and kDoesNotVerify.
base::Error UnknownKey(std::string what, std::string key_id);

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_ERRORS_H_
