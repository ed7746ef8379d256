// The quick path of the canonical form (canonical_json.h): the plain texts the database hands
// back, written straight into the output without a token reader. Every text it does not take
// goes to the general path, which makes the result or the error.
#ifndef AUDIT_VERIFY_BASE_QUICK_CANONICAL_H_
#define AUDIT_VERIFY_BASE_QUICK_CANONICAL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace av::base::json::internal {

// Appends the canonical form of the plain texts it understands to `out` and returns true, or
// returns false (leaving partial output) for everything else: strict JSON whose member names
// are plain ASCII, whose \u escapes are characters or whole surrogate pairs, nested at most 32
// deep. Where it succeeds, its bytes are the general path's.
bool QuickCanonicalize(std::string_view data, std::string& out);

// The quick path on the two parts of a text whose top-level array is cut at a comma between
// two of its elements. The head is the text up to the first such comma at or after offset
// `from`: QuickCanonicalizeHead appends its output ("[" and the elements before the comma) and
// returns the comma's offset, or npos, leaving partial output, when there is no such comma or
// the head needs the general path. QuickCanonicalizeTail appends the output of the rest from
// the comma at `cut` on (the comma, the further elements and the closing bracket) and returns
// false as QuickCanonicalize does. Where the head stopped at `cut` and the tail succeeds, the
// head's output followed by the tail's is exactly the whole text's quick output.
size_t QuickCanonicalizeHead(std::string_view data, size_t from, std::string& out);
bool QuickCanonicalizeTail(std::string_view data, size_t cut, std::string& out);

}  // namespace av::base::json::internal

#endif  // AUDIT_VERIFY_BASE_QUICK_CANONICAL_H_
