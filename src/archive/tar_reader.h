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

namespace av::archive {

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
  base::Status ExpectEntry(std::string_view name, int64_t limit);

  // ExpectEntry, then the whole content of the entry. A read error fails with
  // "reading " + name + ": " + the stream's error text.
  base::Result<std::string> ReadEntry(std::string_view name, int64_t limit);

  // The longest run of zero bytes accepted after the tar end marker: room for the record
  // padding of any tar writer, and little enough that reading it costs nothing.
  static constexpr int64_t kTrailingPadLimit = 4 << 20;

  // Moves to the next entry and returns its name, or no name at the end of the archive.
  // At the end the rest of the input is read, so that the integrity checks of the layers
  // below (the gzip trailer) run, and it must be zero bytes only, at most kTrailingPadLimit
  // of them. Fails with the tar or input error, "data after the tar end marker is not zero
  // padding", or "more than 4194304 bytes of zero padding after the tar end marker".
  base::Result<std::optional<std::string>> Next();

  // After Next() found the end of the archive, the offset in the input just past the end
  // marker.
  int64_t EndOffset() const { return stream_.Consumed(); }

  // A ByteSource over the current entry's content; Read fails with the tar reader's or the
  // input's error (e.g. an entry cut short).
  ByteSource& entry() { return entry_; }

 private:
  // Feeds the tar stream from the ByteSource.
  class Feed : public Input {
   public:
    explicit Feed(ByteSource& in) : in_(in), buf_(std::make_unique_for_overwrite<char[]>(kSize)) {}
    base::Result<std::string_view> Fill() override;

    // The count of bytes handed to the tar stream.
    int64_t fed() const { return fed_; }
    // The offset just past the last byte handed over that is not zero; 0 when none was.
    int64_t data_end() const { return data_end_; }

   private:
    static constexpr size_t kSize = 128 * 1024;
    ByteSource& in_;
    std::unique_ptr<char[]> buf_;  // left unfilled until read into
    int64_t fed_ = 0;
    int64_t data_end_ = 0;
  };

  class EntrySource : public ByteSource {
   public:
    explicit EntrySource(Stream& s) : s_(s) {}
    base::Result<size_t> Read(char* buf, size_t n) override;

   private:
    Stream& s_;
  };

  ByteSource& in_;
  Feed feed_;
  Stream stream_;
  EntrySource entry_;
};

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_TAR_READER_H_
