#include "archive/tar_stream.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <utility>

namespace av::archive {

struct Stream::Impl {
  Input& in;
  struct ::archive* a = nullptr;
  bool opened = false;
  std::optional<base::Error> input_error;  // set when the input failed, which ends the stream

  explicit Impl(Input& input) : in(input) {}

  // The error of the last failed call: the input's own when the input failed, else the
  // library's text.
  base::Error Failure() const {
    if (input_error) return *input_error;
    const char* text = a != nullptr ? archive_error_string(a) : nullptr;
    return base::Error(text != nullptr ? text : "unreadable tar archive");
  }

  static la_ssize_t Read(struct ::archive* a, void* self, const void** buf) {
    auto* impl = static_cast<Impl*>(self);
    auto got = impl->in.Fill();
    if (!got) {
      archive_set_error(a, EIO, "%s", got.error().text().c_str());
      impl->input_error = std::move(got.error());
      return -1;
    }
    *buf = got->data();
    return static_cast<la_ssize_t>(got->size());
  }
};

Stream::Stream(Input& in) : impl_(std::make_unique<Impl>(in)) {}

Stream::~Stream() {
  // Freeing closes the reader, which has no close callback and no output to flush; it fails
  // only on a handle that is not a reader, and a destructor has no one to tell.
  if (impl_->a != nullptr) (void)archive_read_free(impl_->a);
}

base::Result<std::optional<Header>> Stream::Next() {
  Impl& s = *impl_;
  if (!s.opened) {
    s.opened = true;
    s.a = archive_read_new();
    if (s.a == nullptr) return base::Fail("cannot start the tar reader");
    // Only the tar format is read: a reader that cannot take it on reads nothing at all.
    if (archive_read_support_format_tar(s.a) != ARCHIVE_OK) return base::Fail(s.Failure());
    if (archive_read_open(s.a, &s, nullptr, &Impl::Read, nullptr) != ARCHIVE_OK) {
      return base::Fail(s.Failure());
    }
  }
  if (s.a == nullptr) return base::Fail("cannot start the tar reader");
  struct archive_entry* e = nullptr;
  const int rc = archive_read_next_header(s.a, &e);
  if (rc == ARCHIVE_EOF) return std::optional<Header>();
  // A header the library accepted comes with its entry; none is taken as a failure.
  if ((rc != ARCHIVE_OK && rc != ARCHIVE_WARN) || e == nullptr) return base::Fail(s.Failure());
  Header header;
  const char* path = archive_entry_pathname(e);
  header.name = path != nullptr ? path : "";
  // No directory, link, device, fifo or sparse entry counts as a regular file.
  header.regular = archive_entry_filetype(e) == AE_IFREG && archive_entry_hardlink(e) == nullptr &&
                   archive_entry_symlink(e) == nullptr && archive_entry_sparse_count(e) == 0;
  header.size = archive_entry_size(e);
  return std::optional<Header>(std::move(header));
}

base::Result<size_t> Stream::Read(char* buf, size_t n) {
  if (impl_->a == nullptr) return size_t{0};
  const la_ssize_t got = archive_read_data(impl_->a, buf, n);
  if (got < 0) return base::Fail(impl_->Failure());
  return static_cast<size_t>(got);
}

int64_t Stream::Consumed() const {
  // Filter 0 is the one the tar format reads from: here the input itself, with no
  // decompression filter between. Its position advances as the format consumes bytes.
  if (impl_->a == nullptr) return 0;
  const la_int64_t n = archive_filter_bytes(impl_->a, 0);
  return n < 0 ? 0 : static_cast<int64_t>(n);
}

}  // namespace av::archive
