// Patterns that recognise personal data and web addresses in free text, compiled once and
// shared read-only.
#ifndef AUDIT_VERIFY_HTTPX_PATTERNS_H_
#define AUDIT_VERIFY_HTTPX_PATTERNS_H_

#include <re2/re2.h>

namespace av::httpx {

// Three digits, two digits and four digits joined by hyphens, standing as a word.
const RE2& SSNPattern();
// 13 to 19 digits, each optionally followed by one blank or hyphen, standing as a word.
const RE2& CardPattern();
// An e-mail address: local part, "@", a domain with at least one dot.
const RE2& EmailPattern();
// A web address: "scheme://" or "www." and everything up to the next white space, any case.
const RE2& URLPattern();

}  // namespace av::httpx

#endif  // AUDIT_VERIFY_HTTPX_PATTERNS_H_
