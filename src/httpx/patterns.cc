#include "httpx/patterns.h"

#include <cstdio>
#include <cstdlib>

namespace av::httpx {
namespace {

// Compiles a fixed pattern; a pattern that does not compile is a programming error.
const RE2& Compile(const char* expr) {
  auto* re = new RE2(expr);  // lives for the whole process, like the tables it sits beside
  if (!re->ok()) {
    std::fprintf(stderr, "built-in pattern does not compile: %s\n", re->error().c_str());
    std::abort();
  }
  return *re;
}

}  // namespace

const RE2& SSNPattern() {
  static const RE2& re = Compile(R"(\b\d{3}-\d{2}-\d{4}\b)");
  return re;
}

const RE2& CardPattern() {
  static const RE2& re = Compile(R"(\b(?:\d[ -]?){13,19}\b)");
  return re;
}

const RE2& EmailPattern() {
  static const RE2& re = Compile(R"re([^\s@<>()"',;]+@[^\s@<>()"',;]+\.[^\s@<>()"',;]+)re");
  return re;
}

const RE2& URLPattern() {
  static const RE2& re = Compile(R"((?i)\b(?:[a-z][a-z0-9+.-]*://|www\.)\S+)");
  return re;
}

}  // namespace av::httpx
