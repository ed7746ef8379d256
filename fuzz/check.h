// Property checks inside fuzz targets: a broken property prints what broke and aborts, so
// the engine records the input as a finding (and the corpus replay fails on it).
#ifndef AUDIT_VERIFY_FUZZ_CHECK_H_
#define AUDIT_VERIFY_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace av::fuzz {

// Aborts with `what` when `ok` is false.
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

// Splits `data` at every `sep` into at most `max_parts` parts (the last part keeps any
// further separators). Always returns at least one part.
inline std::vector<std::string_view> Split(std::string_view data, std::string_view sep,
                                           size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    size_t at = data.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(data.substr(0, at));
    data.remove_prefix(at + sep.size());
  }
  parts.push_back(data);
  return parts;
}

}  // namespace av::fuzz

#endif  // AUDIT_VERIFY_FUZZ_CHECK_H_
