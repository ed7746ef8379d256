/*
 * Compiles the web-address pattern on the first call and returns that one compiled expression to
 * every later caller; the object is never freed.
 */
#include "media/xcount.h"

#include <cstdio>
#include <cstdlib>

namespace av::media {

const RE2& XURLPattern() {
  static const RE2* re = [] {
    auto* p = new RE2(
        R"re(([Hh][Tt][Tt][Pp][Ss]?://)?((?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+([A-Za-z]{2,63}))(?::[0-9]{1,5})?([/?#][^\t\n\v\f\r \x{0085}\x{00A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF}]*)?)re");
    // A pattern that fails to compile stops the program at once, so no caption is ever counted
    // without it.
    if (!p->ok()) {
      std::fprintf(stderr, "built-in pattern does not compile: %s\n", p->error().c_str());
      std::abort();
    }
    return p;
  }();
  return *re;
}

}  // namespace av::media
