// The canonical form of JSON texts: one fixed serialisation of every JSON value, over which
// audit rows are hashed and against which archive texts are checked byte for byte.
//
// The form has no insignificant white space, object members sorted by the UTF-16 code units
// of their names, no duplicate member names, strings with the minimal escapes (\" \\ \b \f
// \n \r \t and \u00xx for other controls) and every other character raw, and numbers as
// the shortest text that reads back to the same double, in ECMAScript's notation.
#ifndef AUDIT_VERIFY_BASE_CANONICAL_JSON_H_
#define AUDIT_VERIFY_BASE_CANONICAL_JSON_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace av::base::json {

// The canonical form of `data`, which must hold exactly one JSON value (any kind) with
// optional white space around it. Errors, all beginning "jcs: ":
//   "jcs: EOF" for an empty input; "jcs: <reader error>" for a syntax error;
//   "jcs: number \"1e400\": value out of range" for a number beyond the largest double;
//   "jcs: duplicate object member \"a\"" (names compared after unescaping);
//   "jcs: trailing data after JSON value" for anything but white space after the value.
// Numbers too small for a double become 0. Nesting is limited as the JSON reader limits it.
Result<std::string> Canonicalize(std::string_view data);

// Appends the canonical form of `data` to `out`, reusing its storage; errors as Canonicalize.
// On failure `out` keeps its former contents.
Status AppendCanonical(std::string& out, std::string_view data);

namespace internal {

// The general path of Canonicalize: every text, every error, by way of the token reader.
// Canonicalize takes it for the texts the quick path (quick_canonical.h) leaves; tests hold
// the two against each other.
Result<std::string> GeneralCanonicalize(std::string_view data);

}  // namespace internal

// The canonical text of the number `x`: "0" for both zeros, plain decimal notation for
// magnitudes from 1e-6 up to (not including) 1e21, exponent notation ("1e+21", "2.5e-9")
// otherwise, always with the shortest digits that read back to `x`. Fails with
// "jcs: NaN is not a valid JSON number" (or "+Inf", "-Inf").
Result<std::string> FormatNumber(double x);

}  // namespace av::base::json

#endif  // AUDIT_VERIFY_BASE_CANONICAL_JSON_H_
