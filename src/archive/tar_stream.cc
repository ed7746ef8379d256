#include "archive/tar_stream.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>

namespace av::tarlib {

struct Stream::Impl {
  Input& in;
  struct archive* a = nullptr;
  bool opened = false;
  bool failed_input = false;
  std::string input_error;

  explicit Impl(Input& input) : in(input) {}

  std::string ErrorText() const {
    if (failed_input) return input_error;
    const char* text = a != nullptr ? archive_error_string(a) : nullptr;
    return text != nullptr ? text : "unreadable tar archive";
  }

  static la_ssize_t Read(struct archive* a, void* self, const void** buf) {
    auto* impl = static_cast<Impl*>(self);
    std::string err;
    ptrdiff_t got = impl->in.Fill(buf, &err);
    if (got < 0) {
      impl->failed_input = true;
      impl->input_error = err;
      archive_set_error(a, EIO, "%s", err.c_str());
      return -1;
    }
    return static_cast<la_ssize_t>(got);
  }
};

Stream::Stream(Input& in) : impl_(std::make_unique<Impl>(in)) {}

Stream::~Stream() {
  if (impl_->a != nullptr) archive_read_free(impl_->a);
}

Step Stream::Next(Header* header, std::string* error) {
  Impl& s = *impl_;
  if (!s.opened) {
    s.opened = true;
    s.a = archive_read_new();
    if (s.a == nullptr) {
      *error = "cannot start the tar reader";
      return Step::kError;
    }
    // Only the tar format is read: a reader that cannot take it on reads nothing at all.
    if (archive_read_support_format_tar(s.a) != ARCHIVE_OK) {
      *error = s.ErrorText();
      return Step::kError;
    }
    if (archive_read_open(s.a, &s, nullptr, &Impl::Read, nullptr) != ARCHIVE_OK) {
      *error = s.ErrorText();
      return Step::kError;
    }
  }
  if (s.a == nullptr) {
    *error = "cannot start the tar reader";
    return Step::kError;
  }
  struct archive_entry* e = nullptr;
  int rc = archive_read_next_header(s.a, &e);
  if (rc == ARCHIVE_EOF) return Step::kEnd;
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
    *error = s.ErrorText();
    return Step::kError;
  }
  const char* path = archive_entry_pathname(e);
  header->name = path != nullptr ? path : "";
  // No directory, link, device, fifo or sparse entry counts as a regular file.
  header->regular = archive_entry_filetype(e) == AE_IFREG && archive_entry_hardlink(e) == nullptr &&
                    archive_entry_symlink(e) == nullptr && archive_entry_sparse_count(e) == 0;
  header->size = archive_entry_size(e);
  return Step::kEntry;
}

ptrdiff_t Stream::Read(char* buf, size_t n, std::string* error) {
  if (impl_->a == nullptr) return 0;
  la_ssize_t got = archive_read_data(impl_->a, buf, n);
  if (got < 0) {
    *error = impl_->ErrorText();
    return -1;
  }
  return got;
}

int64_t Stream::Consumed() const {
  // Filter 0 is the one the tar format reads from: here the input itself, with no
  // decompression filter between. Its position advances as the format consumes bytes.
  if (impl_->a == nullptr) return 0;
  const la_int64_t n = archive_filter_bytes(impl_->a, 0);
  return n < 0 ? 0 : static_cast<int64_t>(n);
}

}  // namespace av::tarlib
