/*
 * Orders plain UTF-8 names by UTF-16 code units, without escapes.
 */
#include "base/utf16_order.h"

namespace av::base::json {

bool LessUTF16(std::string_view a, std::string_view b) {
  return internal::UnitsLess<false>(a.data(), a.size(), b.data(), b.size());
}

}  // namespace av::base::json
