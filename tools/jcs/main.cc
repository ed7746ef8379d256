// jcs: writes the canonical form of the JSON text on standard input to standard output.
//
// Exits 0 with the canonical bytes (no newline added); on failure writes the error's text and
// a newline to standard error and exits 1.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "audit/canon.h"

namespace {

constexpr size_t kBlock = 1 << 20;

// All of standard input: a regular file is mapped, anything else read in large blocks into
// `buffer`. No view on a read error.
std::optional<std::string_view> ReadAll(std::string& buffer) {
  struct stat st;
  // The input starts where standard input stands, which need not be the start of the file.
  const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && at < st.st_size) {
    const auto size = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
    if (map != MAP_FAILED) {
      madvise(map, size, MADV_SEQUENTIAL);
      return std::string_view(static_cast<const char*>(map) + at, size - static_cast<size_t>(at));
    }
  }
  size_t used = 0;
  for (;;) {
    if (used == buffer.size()) buffer.resize(buffer.size() + std::max(kBlock, buffer.size() / 2));
    const ssize_t got = read(STDIN_FILENO, buffer.data() + used, buffer.size() - used);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    used += static_cast<size_t>(got);
  }
  buffer.resize(used);
  return std::string_view(buffer);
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
  std::string buffer;
  const std::optional<std::string_view> input = ReadAll(buffer);
  if (!input) {
    std::fputs("jcs: reading standard input failed\n", stderr);
    return 1;
  }
  auto out = audit::Canonicalize(*input);
  if (!out) {
    std::string line = out.error().text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return WriteAll(*out) ? 0 : 1;
}
