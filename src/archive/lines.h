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
#include "base/sha256.h"

namespace archive {

// The lines of a whole entry: cut at every newline byte, which belongs to no line; text
// after the last newline is one more line. Empty data gives no lines; a carriage return
// stays inside its line. The views point into `data`.
std::vector<std::string_view> splitLines(std::string_view data);

// A ByteSource that passes another one through and feeds every byte read into a SHA-256.
class DigestTee : public ByteSource {
 public:
  explicit DigestTee(ByteSource& in);

  // Reads from the source and digests what was read. Fails with the source's error only; a
  // digest the library cannot compute is reported by hexDigest().
  base::Result<size_t> Read(char* buf, size_t n) override;

  // The SHA-256 of every byte read so far, as 64 lower-case hex digits. Fails with
  // "sha256: digest failed" when the library could not compute it at any point.
  base::Result<std::string> hexDigest() const;

 private:
  ByteSource& in_;
  base::Sha256 digest_;
};

// A buffered reader that hands out lines.
class LineReader {
 public:
  // Reads from `in` through a buffer of `buffer_size` bytes.
  LineReader(ByteSource& in, size_t buffer_size);

  // The next line without its newline, valid until the next call; no line at the end of
  // the input when nothing is left. Fails with "line longer than " + max + " bytes" as soon
  // as the bytes gathered, newline included, exceed `max`; with "last line has no newline"
  // when the input ends inside a line; or with the input's own error.
  base::Result<std::optional<std::string_view>> readLine(size_t max);

 private:
  // Refills the buffer after its unread bytes are consumed; returns false at the end.
  base::Result<bool> refill();

  ByteSource& in_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  std::string long_;  // a line that spans more than one buffer fill
};

}  // namespace archive

#endif  // AUDIT_VERIFY_ARCHIVE_LINES_H_
