#include "archive/tar_reader.h"

#include <fmt/format.h>

#include "archive/errors.h"
#include "base/text.h"

namespace av::archive {

base::Result<std::string_view> TarReader::Feed::Fill() {
  auto got = in_.Read(buf_.get(), kSize);
  if (!got) return base::Fail(got.error());
  // The tar stream reads ahead past its end marker; what it fetched there is checked at the
  // end, so the last non-zero byte is noted as it goes by. The scan stops at the first such
  // byte from the end, which for archive data is almost at once.
  for (size_t i = *got; i > 0; i--) {
    if (buf_[i - 1] != 0) {
      data_end_ = fed_ + static_cast<int64_t>(i);
      break;
    }
  }
  fed_ += static_cast<int64_t>(*got);
  return std::string_view(buf_.get(), *got);
}

base::Result<size_t> TarReader::EntrySource::Read(char* buf, size_t n) { return s_.Read(buf, n); }

TarReader::TarReader(ByteSource& in) : in_(in), feed_(in), stream_(feed_), entry_(stream_) {}

base::Status TarReader::ExpectEntry(std::string_view name, int64_t limit) {
  auto next = stream_.Next();
  if (!next) return base::Fail(Failf("expected {}: {}", name, next.error().text()));
  if (!*next) return base::Fail(Failf("expected {}: unexpected end of archive", name));
  const Header& h = **next;
  if (h.name != name || !h.regular) {
    return base::Fail(Failf("expected {}, found {}", name, base::Quote(h.name)));
  }
  if (limit > 0 && h.size > limit) {
    return base::Fail(Failf("{} is {} bytes, over the {} limit", name, h.size, limit));
  }
  return base::Ok();
}

base::Result<std::string> TarReader::ReadEntry(std::string_view name, int64_t limit) {
  if (auto st = ExpectEntry(name, limit); !st) return base::Fail(st.error());
  std::string data;
  char chunk[64 * 1024];
  for (;;) {
    auto got = entry_.Read(chunk, sizeof chunk);
    if (!got) return base::Fail(Failf("reading {}: {}", name, got.error().text()));
    if (*got == 0) break;
    if (limit > 0 && data.size() + *got > static_cast<size_t>(limit)) {
      // The tar reader delivers no more than the header size, which was checked; this guards
      // the bound on memory should it ever deliver more.
      return base::Fail(Failf("reading {}: more bytes than the header records", name));
    }
    data.append(chunk, *got);
  }
  return data;
}

base::Result<std::optional<std::string>> TarReader::Next() {
  auto next = stream_.Next();
  if (!next) return base::Fail(next.error());
  if (*next) return std::optional<std::string>(std::move((*next)->name));
  // End of the tar stream. Only zero padding may follow, both what the tar stream already
  // fetched past its end marker and the rest of the input; the rest is read so that a damaged
  // or missing gzip trailer is found too.
  const int64_t end = stream_.Consumed();
  if (feed_.data_end() > end)
    return base::Fail("data after the tar end marker is not zero padding");
  int64_t padding = feed_.fed() - end;
  char sink[64 * 1024];
  for (;;) {
    auto got = in_.Read(sink, sizeof sink);
    if (!got) return base::Fail(got.error());
    if (*got == 0) break;
    for (size_t i = 0; i < *got; i++) {
      if (sink[i] != 0) return base::Fail("data after the tar end marker is not zero padding");
    }
    padding += static_cast<int64_t>(*got);
    if (padding > kTrailingPadLimit) {
      return base::Fail(fmt::format("more than {} bytes of zero padding after the tar end marker",
                                    kTrailingPadLimit));
    }
  }
  return std::optional<std::string>();
}

}  // namespace av::archive
