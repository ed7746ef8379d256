// The canonical form of JSON texts: one fixed serialisation of every JSON value, over which
// audit rows are hashed and against which archive texts are checked byte for byte.
//
// The form has no insignificant white space, object members sorted by the UTF-16 code units
// of their names, no duplicate member names, strings with the minimal escapes (\" \\ \b \f
// \n \r \t and \u00xx for other controls) and every other character raw, and numbers as
// the shortest text that reads back to the same double, in ECMAScript's notation.
#ifndef AUDIT_VERIFY_AUDIT_CANON_H_
#define AUDIT_VERIFY_AUDIT_CANON_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace audit {

// The canonical form of `data`, which must hold exactly one JSON value (any kind) with
// optional white space around it. Errors, all beginning "jcs: ":
//   "jcs: EOF" for an empty input; "jcs: <reader error>" for a syntax error;
//   "jcs: number \"1e400\": value out of range" for a number beyond the largest double;
//   "jcs: duplicate object member \"a\"" (names compared after unescaping);
//   "jcs: trailing data after JSON value" for anything but white space after the value.
// Numbers too small for a double become 0. Nesting is limited as the JSON reader limits it.
base::Result<std::string> Canonicalize(std::string_view data);

// Appends the canonical form of `data` to `out`, reusing its storage; errors as Canonicalize.
// On failure `out` keeps its former contents.
base::Status AppendCanonical(std::string& out, std::string_view data);

namespace internal {

// The two halves of Canonicalize, for tests that hold them against each other. The quick
// path appends the canonical form of the plain texts it understands and returns true, or
// returns false (leaving partial output) for everything else; the general path handles every
// text and makes every error.
bool QuickCanonicalize(std::string_view data, std::string& out);
base::Result<std::string> GeneralCanonicalize(std::string_view data);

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

}  // namespace internal

// The canonical text of the number `x`: "0" for both zeros, plain decimal notation for
// magnitudes from 1e-6 up to (not including) 1e21, exponent notation ("1e+21", "2.5e-9")
// otherwise, always with the shortest digits that read back to `x`. Fails with
// "jcs: NaN is not a valid JSON number" (or "+Inf", "-Inf").
base::Result<std::string> FormatNumber(double x);

// True when the UTF-8 text `a` sorts strictly before `b` by their UTF-16 code units: the
// order of member names in the canonical form.
bool lessUTF16(std::string_view a, std::string_view b);

// True exactly when Canonicalize(data) succeeds and returns `data` itself. Allocates nothing
// for inputs nested less than 64 deep; never fails.
bool isCanonical(std::string_view data);

// Hears the members of a top-level object while isCanonical checks it.
class TopMembers {
 public:
  virtual ~TopMembers() = default;
  // One member, once its value has been checked: `name` as written between its quotes
  // (escapes kept), `value` the exact text of its value.
  virtual void Member(std::string_view name, std::string_view value) = 0;
};

// isCanonical, telling `members` of each member of a top-level object in document order as
// the check passes it. A text that fails the check may have told of some members first.
bool isCanonical(std::string_view data, TopMembers& members);

}  // namespace audit

#endif  // AUDIT_VERIFY_AUDIT_CANON_H_
