// Finds where the top-level array of a large text may be cut between two elements.
#ifndef AUDIT_VERIFY_TOOLS_JCS_ARRAY_SCAN_H_
#define AUDIT_VERIFY_TOOLS_JCS_ARRAY_SCAN_H_

#include <cstddef>
#include <string_view>

namespace av::jcs::internal {

// The offset of the first comma at or after `from` that separates two elements of the
// top-level array of `data`, by a scan of its strings and brackets that checks nothing else;
// npos when there is none, when the array closes before it, or when a backslash stands
// outside a string (no JSON text has one). Only where QuickCanonicalizeHead stops at the same
// comma is the text known to be cut there.
size_t FindTopLevelComma(std::string_view data, size_t from);

}  // namespace av::jcs::internal

#endif  // AUDIT_VERIFY_TOOLS_JCS_ARRAY_SCAN_H_
