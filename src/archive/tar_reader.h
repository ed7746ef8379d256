// The entry reader: walks the tar stream of one archive, entry by entry, strictly in order.
#ifndef AUDIT_VERIFY_ARCHIVE_TAR_READER_H_
#define AUDIT_VERIFY_ARCHIVE_TAR_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/source.h"
#include "archive/tar_stream.h"
#include "base/error.h"

namespace archive {

class TarReader {
 public:
  // Reads the tar stream from `in`, which must outlive the reader.
  explicit TarReader(ByteSource& in);

  // Moves to the next entry and checks it: its name must be `name` and it must be a regular
  // file; when `limit` is above zero its header size must not exceed `limit`. Fails, as a
  // does-not-verify error, with "expected " + name + ": " + the stream's error text,
  // "expected " + name + ", found " + the quoted entry name, or
  // name + " is " + size + " bytes, over the " + limit + " limit". Nothing of the entry's
  // content is read.
  base::Status expectEntry(std::string_view name, int64_t limit);

  // expectEntry, then the whole content of the entry. A read error fails with
  // "reading " + name + ": " + the stream's error text.
  base::Result<std::string> readEntry(std::string_view name, int64_t limit);

  // Moves to the next entry and returns its name, or no name at the end of the archive.
  // At the end the rest of the input is read, so that the integrity checks of the layers
  // below (the gzip trailer) run. Fails with the tar or input error.
  base::Result<std::optional<std::string>> next();

  // A ByteSource over the current entry's content; Read fails with the tar reader's or the
  // input's error (e.g. an entry cut short).
  ByteSource& entry() { return entry_; }

 private:
  // Feeds the tar stream from the ByteSource.
  class Feed : public tarlib::Input {
   public:
    explicit Feed(ByteSource& in)
        : in_(in), buf_(std::make_unique_for_overwrite<char[]>(kSize)) {}
    ptrdiff_t Fill(const void** buf, std::string* error) override;

   private:
    static constexpr size_t kSize = 128 * 1024;
    ByteSource& in_;
    std::unique_ptr<char[]> buf_;  // left unfilled until read into
  };

  class EntrySource : public ByteSource {
   public:
    explicit EntrySource(tarlib::Stream& s) : s_(s) {}
    base::Result<size_t> Read(char* buf, size_t n) override;

   private:
    tarlib::Stream& s_;
  };

  ByteSource& in_;
  Feed feed_;
  tarlib::Stream stream_;
  EntrySource entry_;
};

}  // namespace archive

#endif  // AUDIT_VERIFY_ARCHIVE_TAR_READER_H_
