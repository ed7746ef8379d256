// jcs: writes the canonical form of the JSON text on standard input to standard output.
//
// Exits 0 with the canonical bytes (no newline added); on failure writes the error's text and
// a newline to standard error and exits 1.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "jcs/canon_in_two.h"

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
    // Mapped with its pages in place: one call instead of a fault every few pages.
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, STDIN_FILENO, 0);
    if (map != MAP_FAILED) {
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

// Standard output when it is a regular file written at its end: the start of the output is
// written there while the rest is still being made, and cut off again if it must be taken
// back. Writing at the end means that cutting the file back loses nothing but these bytes.
class FileEnd : public av::jcs::EarlySink {
 public:
  // The sink, or none when standard output is not such a file.
  static std::optional<FileEnd> OfStandardOutput() {
    struct stat st;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    const off_t at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (flags < 0 || (flags & O_APPEND) != 0 || fstat(STDOUT_FILENO, &st) != 0 ||
        !S_ISREG(st.st_mode) || at < 0 || at != st.st_size) {
      return std::nullopt;
    }
    return FileEnd(at);
  }
  bool Take(std::string_view bytes) override { return WriteAll(bytes); }
  bool Discard() override {
    return ftruncate(STDOUT_FILENO, start_) == 0 &&
           lseek(STDOUT_FILENO, start_, SEEK_SET) == start_;
  }

 private:
  explicit FileEnd(off_t start) : start_(start) {}
  off_t start_;
};

// Asks for huge pages under the whole pages of `s`'s storage: a large output then costs a
// few faults instead of one per 4 KiB page. Only advice; nothing changes if it is refused.
void AdviseHugePages(std::string& s) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<uintptr_t>(s.data()) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(s.data()) + s.capacity()) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

int main() {
  std::string buffer;
  const std::optional<std::string_view> input = ReadAll(buffer);
  if (!input) {
    std::fputs("jcs: reading standard input failed\n", stderr);
    return 1;
  }
  // Either piece may hold (nearly) all of the output: room is reserved, not touched.
  std::string first;
  std::string second;
  for (std::string* piece : {&first, &second}) {
    piece->reserve(input->size() + 64);
    AdviseHugePages(*piece);
  }
  std::optional<FileEnd> file_end = FileEnd::OfStandardOutput();
  if (auto st = av::jcs::CanonicalizeInTwo(*input, first, second, file_end ? &*file_end : nullptr);
      !st) {
    std::string line = st.error().text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return WriteAll(first) && WriteAll(second) ? 0 : 1;
}
