// A plain canonical JSON writer for the fixture writers: reads a JSON text into a tree and
// writes it back with no white space, object members sorted by the UTF-16 code units of
// their names, strings with only the escapes \" \\ \b \f \n \r \t and \u00xx for other
// controls, and numbers as the shortest text that reads back to the same double, in
// ECMAScript's notation.
//
// It is written apart from the verifier's canonicaliser, simply rather than fast, so that a
// fault in the verifier's cannot be written into the fixtures and pass unseen.
#ifndef AUDIT_VERIFY_TESTS_SUPPORT_CANONICAL_JSON_H_
#define AUDIT_VERIFY_TESTS_SUPPORT_CANONICAL_JSON_H_

#include <string>
#include <string_view>

namespace av::testing_support {

// The canonical form of the JSON text `json` (one value, white space around it allowed).
// A lone surrogate escape or a byte that is not UTF-8 becomes U+FFFD. Throws
// std::runtime_error on a syntax error, a duplicate member name, trailing data or a number
// beyond the largest double.
std::string CanonicalJson(std::string_view json);

// The canonical text of the number `x` (finite): "0" for both zeros, plain notation from 1e-6
// up to 1e21, exponent notation ("1e+21", "2.5e-9") beyond.
std::string CanonicalNumber(double x);

}  // namespace av::testing_support

#endif  // AUDIT_VERIFY_TESTS_SUPPORT_CANONICAL_JSON_H_
