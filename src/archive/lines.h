// Line framing of the archive's JSON Lines entries: splitting a whole entry, and reading
// lines one at a time from a stream with a bound on their length.
#ifndef AUDIT_VERIFY_ARCHIVE_LINES_H_
#define AUDIT_VERIFY_ARCHIVE_LINES_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/source.h"
#include "base/error.h"

namespace av::archive {

// The lines of a whole entry: cut at every newline byte, which belongs to no line; text
// after the last newline is one more line. Empty data gives no lines; a carriage return
// stays inside its line. The views point into `data`.
std::vector<std::string_view> SplitLines(std::string_view data);

// A buffered reader that hands out lines.
class LineReader {
 public:
  // Reads from `in` through a buffer of `buffer_size` bytes.
  LineReader(ByteSource& in, size_t buffer_size);

  // The next line without its newline, valid until the next call; no line at the end of
  // the input when nothing is left. Fails with "line longer than " + max + " bytes" as soon
  // as the bytes gathered, newline included, exceed `max`; with "last line has no newline"
  // when the input ends inside a line; or with the input's own error.
  base::Result<std::optional<std::string_view>> ReadLine(size_t max);

 private:
  // Refills the buffer after its unread bytes are consumed; returns false at the end.
  base::Result<bool> Refill();

  ByteSource& in_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  std::string long_;  // a line that spans more than one buffer fill
};

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_LINES_H_
