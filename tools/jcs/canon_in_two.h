// The canonical form of one large text, made by two threads at once.
#ifndef AUDIT_VERIFY_TOOLS_JCS_CANON_IN_TWO_H_
#define AUDIT_VERIFY_TOOLS_JCS_CANON_IN_TWO_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace av::jcs {

// Canonicalize(data) as two pieces: `first` followed by `second` (either may be empty; both
// are replaced) is exactly Canonicalize's result. A large text whose top-level value is an
// array is cut at a comma between two of its elements a little past its middle, and the two
// parts are canonicalised on two threads at once; any other text, and one whose parts cannot
// both take the quick path, is canonicalised on the calling thread alone. Fails with exactly
// Canonicalize's error, leaving both pieces empty. The quick path writes into the storage the
// caller reserved in the pieces; the general path's result replaces it.
base::Status CanonicalizeInTwo(std::string_view data, std::string& first, std::string& second);

namespace internal {

// CanonicalizeInTwo cutting at the first comma between two elements of the top-level array at
// or after offset `from`, whatever the text's size; npos (or no such comma) gives the
// one-thread result.
base::Status CanonicalizeCutFrom(std::string_view data, size_t from, std::string& first,
                                 std::string& second);

}  // namespace internal
}  // namespace av::jcs

#endif  // AUDIT_VERIFY_TOOLS_JCS_CANON_IN_TWO_H_
