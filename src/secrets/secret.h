// Key bytes that are wiped from memory when they are no longer held.
#ifndef AUDIT_VERIFY_SECRETS_SECRET_H_
#define AUDIT_VERIFY_SECRETS_SECRET_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace av::secrets {

// A byte string holding key material. It can be moved but not copied, and its bytes are
// overwritten with zeros when it is destroyed or assigned over, so keys do not linger in
// freed memory. Empty by default.
class Secret {
 public:
  Secret() = default;
  // `size` zero bytes, to be filled through data().
  explicit Secret(size_t size);
  // A copy of `bytes`. The caller remains responsible for wiping its own copy.
  explicit Secret(std::string_view bytes);

  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  // The bytes, valid while this Secret lives and is not assigned over.
  std::string_view view() const { return {bytes_.get(), size_}; }
  unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_.get()); }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes_.get()); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void Wipe();

  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
};

// Overwrites the bytes of `s` with zeros, for temporary copies of key material held in a
// std::string (decoded hex, for instance) before they are released.
void WipeString(std::string& s);

}  // namespace av::secrets

#endif  // AUDIT_VERIFY_SECRETS_SECRET_H_
