// jcs: writes the canonical form of the JSON text on standard input to standard output.
//
// Exits 0 with the canonical bytes (no newline added); on failure writes the error's text and
// a newline to standard error and exits 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "audit/canon.h"

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (std::cin.bad()) {
    std::fputs("jcs: reading standard input failed\n", stderr);
    return 1;
  }
  auto out = audit::Canonicalize(input);
  if (!out) {
    std::string line = out.error().text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  std::fwrite(out->data(), 1, out->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
