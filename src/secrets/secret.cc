/*
 * Secret keeps its bytes in a zeroed heap buffer, and a move hands that buffer over and sets the
 * source's size to 0. The destructor and move assignment overwrite the bytes with OPENSSL_cleanse
 * before the buffer is freed.
 */
#include "secrets/secret.h"

#include <cstring>

#include <openssl/crypto.h>

namespace av::secrets {

Secret::Secret(size_t size) : bytes_(new char[size]()), size_(size) {}

Secret::Secret(std::string_view bytes) : Secret(bytes.size()) {
  if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
}

Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_) {
  other.size_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

Secret::~Secret() { Wipe(); }

void Secret::Wipe() {
  if (bytes_ && size_ > 0) OPENSSL_cleanse(bytes_.get(), size_);
}

void WipeString(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

}  // namespace av::secrets
