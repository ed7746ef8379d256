// Room at the end of a string for output that is written before it is read.
#ifndef AUDIT_VERIFY_BASE_STRING_ROOM_H_
#define AUDIT_VERIFY_BASE_STRING_ROOM_H_

#include <cstddef>
#include <string>

namespace av::base {

// Lengthens `s` to `size` bytes (at least its size) without writing the new ones, and returns
// where they start. Every new byte must be written before it is read; filling them first would
// only cost a pass over memory. (The size is the one asked for, not the one the operation is
// given: GCC 12's library passes a grown capacity when it reallocates.)
inline char* ExtendUninitialized(std::string& s, size_t size) {
  const size_t at = s.size();
  s.resize_and_overwrite(size, [size](char*, size_t) { return size; });
  return s.data() + at;
}

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_STRING_ROOM_H_
