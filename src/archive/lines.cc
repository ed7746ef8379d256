/*
 * Splits whole entries into lines, and reads lines from a stream through a fixed buffer. ReadLine
 * returns a view straight into the buffer when a line lies within one fill, and otherwise gathers
 * it in long_. Either view lasts only until the next call, which clears long_ and may refill the
 * buffer.
 */
#include "archive/lines.h"

#include <cstring>

#include <fmt/format.h>

namespace av::archive {

std::vector<std::string_view> SplitLines(std::string_view data) {
  std::vector<std::string_view> lines;
  while (!data.empty()) {
    size_t nl = data.find('\n');
    // Text with no final newline is still a line; a final newline adds no empty line.
    if (nl == std::string_view::npos) {
      lines.push_back(data);
      break;
    }
    lines.push_back(data.substr(0, nl));
    data.remove_prefix(nl + 1);
  }
  return lines;
}

LineReader::LineReader(ByteSource& in, size_t buffer_size) : in_(in), buf_(buffer_size) {}

base::Result<bool> LineReader::Refill() {
  pos_ = end_ = 0;
  if (eof_) return false;
  auto got = in_.Read(buf_.data(), buf_.size());
  if (!got) return base::Fail(got.error());
  end_ = *got;
  eof_ = *got == 0;
  return !eof_;
}

base::Result<std::optional<std::string_view>> LineReader::ReadLine(size_t max) {
  long_.clear();
  bool spanning = false;
  for (;;) {
    if (pos_ == end_) {
      auto more = Refill();
      if (!more) return base::Fail(more.error());
      // End of input is clean between lines and an error in the middle of one.
      if (!*more) {
        if (!spanning) return std::optional<std::string_view>();
        return base::Fail("last line has no newline");
      }
    }
    const char* start = buf_.data() + pos_;
    size_t avail = end_ - pos_;
    const void* nl = std::memchr(start, '\n', avail);
    // take includes the newline; e.g. pos_ 0, end_ 10 and a newline at 3 give take 4 and a 3-byte
    // line.
    size_t take = nl != nullptr ? static_cast<const char*>(nl) - start + 1 : avail;
    size_t gathered = long_.size() + take;
    if (gathered > max) return base::Fail(fmt::format("line longer than {} bytes", max));
    pos_ += take;
    if (nl != nullptr) {
      if (!spanning) return std::optional<std::string_view>(std::string_view(start, take - 1));
      long_.append(start, take - 1);
      return std::optional<std::string_view>(std::string_view(long_));
    }
    long_.append(start, take);
    spanning = true;
  }
}

}  // namespace av::archive
