// A ByteSource over bytes in memory that hands them out in small pieces, so that readers
// meet every boundary case of their buffering.
#ifndef AUDIT_VERIFY_TESTS_ARCHIVE_STRING_SOURCE_H_
#define AUDIT_VERIFY_TESTS_ARCHIVE_STRING_SOURCE_H_

#include <algorithm>
#include <cstring>
#include <string>

#include "archive/source.h"

namespace av::archive_test {

class StringSource : public archive::ByteSource {
 public:
  explicit StringSource(std::string data, size_t piece = 1 << 20)
      : data_(std::move(data)), piece_(piece) {}

  base::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min({n, piece_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

  size_t position() const { return pos_; }

 private:
  std::string data_;
  size_t piece_;
  size_t pos_ = 0;
};

}  // namespace av::archive_test

#endif  // AUDIT_VERIFY_TESTS_ARCHIVE_STRING_SOURCE_H_
