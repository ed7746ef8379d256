// jcs: writes the canonical form of the JSON text on standard input to standard output.
//
// Exits 0 with the canonical bytes (no newline added); on failure writes the error's text and
// a newline to standard error and exits 1.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "audit/canon.h"

namespace {

constexpr size_t kBlock = 1 << 20;

// Reads all of standard input in large blocks; false on a read error.
bool ReadAll(std::string& out) {
  struct stat st;
  if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size) + 1);
  }
  // A regular file fits the space reserved, with one byte to spare to see its end; a pipe
  // grows the buffer by half each time it fills.
  out.resize(std::max(out.capacity(), kBlock));
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() + std::max(kBlock, out.size() / 2));
    const ssize_t got = read(STDIN_FILENO, out.data() + used, out.size() - used);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    used += static_cast<size_t>(got);
  }
  out.resize(used);
  return true;
}

// Writes all of `data` to standard output in large blocks; false on a write error.
bool WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = write(STDOUT_FILENO, data.data(), std::min(data.size(), kBlock * 8));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

}  // namespace

int main() {
  std::string input;
  if (!ReadAll(input)) {
    std::fputs("jcs: reading standard input failed\n", stderr);
    return 1;
  }
  auto out = audit::Canonicalize(input);
  if (!out) {
    std::string line = out.error().text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  input.clear();
  input.shrink_to_fit();
  return WriteAll(*out) ? 0 : 1;
}
