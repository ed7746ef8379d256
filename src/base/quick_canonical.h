// The quick path of the canonical form (canonical_json.h): the plain texts the database hands
// back, written straight into the output without a token reader. Every text it does not take
// goes to the general path, which makes the result or the error.
#ifndef AUDIT_VERIFY_BASE_QUICK_CANONICAL_H_
#define AUDIT_VERIFY_BASE_QUICK_CANONICAL_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace av::base::json::internal {

// Appends the canonical form of the plain texts it understands to `out` and returns true, or
// returns false (leaving partial output) for everything else: strict JSON whose member names
// are plain ASCII, whose \u escapes are characters or whole surrogate pairs, nested at most 32
// deep. Where it succeeds, its bytes are the general path's.
bool QuickCanonicalize(std::string_view data, std::string& out);

// Where the output of a head or a tail goes while it is made, so that a large one is never
// held whole. At a comma of the top-level array, once `at` bytes or more wait in the output,
// they are offered to `take`: kTaken and the output starts over in the same storage; kHeld
// and they stay, to be offered again with more at a later comma; kFailed and the part fails.
struct Drain {
  enum class Step { kTaken, kHeld, kFailed };
  std::function<Step(std::string_view)> take;
  size_t at = size_t{8} << 20;
};

// The quick path on the two parts of a text whose top-level array is cut at a comma between
// two of its elements. The head is the text up to the first such comma at or after offset
// `from`: QuickCanonicalizeHead appends its output ("[" and the elements before the comma) and
// returns the comma's offset, or npos, leaving partial output, when there is no such comma or
// the head needs the general path. QuickCanonicalizeTail appends the output of the rest from
// the comma at `cut` on (the comma, the further elements and the closing bracket) and returns
// false as QuickCanonicalize does. Where the head stopped at `cut` and the tail succeeds, the
// head's output followed by the tail's is exactly the whole text's quick output.
//
// With a Drain, either part hands `out` on as it goes (see there), its former content first;
// `out` then holds only what was not handed on.
size_t QuickCanonicalizeHead(std::string_view data, size_t from, std::string& out,
                             const Drain* drain = nullptr);
bool QuickCanonicalizeTail(std::string_view data, size_t cut, std::string& out,
                           const Drain* drain = nullptr);

}  // namespace av::base::json::internal

#endif  // AUDIT_VERIFY_BASE_QUICK_CANONICAL_H_
