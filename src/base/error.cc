/*
 * Builds Error values: Of and WithKind record a kind by its address, Wrap and Rewrite copy the
 * whole error under new text so kinds and details carry outward, and Is searches kinds by pointer.
 */
#include "base/error.h"

#include <algorithm>

namespace av::base {

Error::Error(std::string text) : text_(std::move(text)) {}

Error Error::Of(const ErrorKind& kind) {
  Error e{std::string(kind.text)};
  e.kinds_.push_back(&kind);
  return e;
}

Error Error::WithKind(std::string text, const ErrorKind& kind) {
  Error e(std::move(text));
  e.kinds_.push_back(&kind);
  return e;
}

Error Error::Wrap(std::string_view prefix) const {
  std::string t;
  t.reserve(prefix.size() + 2 + text_.size());
  t.append(prefix);
  t.append(": ");
  t.append(text_);
  return Rewrite(std::move(t));
}

Error Error::Rewrite(std::string text) const {
  // The copy keeps kinds_ and details_, and details are shared pointers, so only the text changes.
  Error e(*this);
  e.text_ = std::move(text);
  return e;
}

Error& Error::AddKind(const ErrorKind& kind) {
  kinds_.push_back(&kind);
  return *this;
}

bool Error::Is(const ErrorKind& kind) const {
  return std::find(kinds_.begin(), kinds_.end(), &kind) != kinds_.end();
}

}  // namespace av::base
