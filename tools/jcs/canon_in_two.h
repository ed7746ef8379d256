// The canonical form of one large text, made by two threads at once.
#ifndef AUDIT_VERIFY_TOOLS_JCS_CANON_IN_TWO_H_
#define AUDIT_VERIFY_TOOLS_JCS_CANON_IN_TWO_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace av::jcs {

// Takes the start of the canonical form while it is being made, so that a large output is
// never held whole and is written while the rest is still being made.
class EarlySink {
 public:
  virtual ~EarlySink() = default;
  // Keeps the next bytes; false when they cannot be kept.
  virtual bool Take(std::string_view bytes) = 0;
  // Drops every byte taken so far; false when that fails.
  virtual bool Discard() = 0;
};

// Canonicalize(data) as two pieces: `first` followed by `second` (either may be empty; both
// are replaced) is exactly Canonicalize's result. A large text whose top-level value is an
// array is cut at a comma between two of its elements a little past its middle, and the two
// parts are canonicalised on two threads at once; any other text, and one whose parts cannot
// both take the quick path, is canonicalised on the calling thread alone. Fails with exactly
// Canonicalize's error, leaving both pieces empty. The quick path writes into the storage the
// caller reserved in the pieces; the general path's result replaces it.
//
// With an `early` sink, the head's thread hands its output to it as it goes, and once all of
// the head is there, the tail's thread follows with its own: the result is then the bytes
// taken, followed by `first` and `second`. Whenever this fails, or
// starts over on one thread, it first discards what the sink took; where that fails, it fails
// with "cannot take back the output written so far".
base::Status CanonicalizeInTwo(std::string_view data, std::string& first, std::string& second,
                               EarlySink* early = nullptr);

namespace internal {

// CanonicalizeInTwo cutting at the first comma between two elements of the top-level array at
// or after offset `from`, whatever the text's size; npos (or no such comma) gives the
// one-thread result. An early sink is handed the head's output in blocks of at least
// `early_block` bytes.
base::Status CanonicalizeCutFrom(std::string_view data, size_t from, std::string& first,
                                 std::string& second, EarlySink* early = nullptr,
                                 size_t early_block = size_t{8} << 20);

}  // namespace internal
}  // namespace av::jcs

#endif  // AUDIT_VERIFY_TOOLS_JCS_CANON_IN_TWO_H_
