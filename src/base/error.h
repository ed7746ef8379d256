// Error values shared by every layer of the program.
//
// An Error carries the one line of text the program prints, the set of kinds it is or
// wraps (sentinels such as "does not verify"), and typed details such as a chain failure's
// row id. Wrapping prefixes the text and keeps every kind and detail of the inner error, so
// a caller can ask "is or wraps kind X" however deep the error came from.
#ifndef AUDIT_VERIFY_BASE_ERROR_H_
#define AUDIT_VERIFY_BASE_ERROR_H_

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace av::base {

// The identity of a sentinel error. Two kinds are the same exactly when they are the same
// object, so declare each kind once (an inline variable in a header) and compare by address.
struct ErrorKind {
  // The text of the bare sentinel error, e.g. "archive does not verify".
  std::string_view text;
};

class Error {
 public:
  // A plain error with the given text and no kind.
  explicit Error(std::string text);

  // The sentinel error of `kind`: its text is kind.text and it is of that kind.
  static Error Of(const ErrorKind& kind);

  // An error with its own text that is also of `kind` (e.g. a typed error that counts as
  // "does not verify").
  static Error WithKind(std::string text, const ErrorKind& kind);

  // An error with its own text carrying a typed detail, retrievable with As<D>().
  template <class D>
  static Error WithDetail(std::string text, D detail) {
    Error e(std::move(text));
    e.AddDetail(std::move(detail));
    return e;
  }

  // The text of the error: the line the program prints after its label.
  const std::string& text() const { return text_; }

  // A new error whose text is "prefix: " followed by this error's text, keeping every kind
  // and detail of this one.
  Error Wrap(std::string_view prefix) const;

  // A new error with the given text that keeps every kind and detail of this one. For
  // messages where the inner text does not sit at the end.
  Error Rewrite(std::string text) const;

  // Adds a kind to this error and returns it, for chaining.
  Error& AddKind(const ErrorKind& kind);

  // Adds a typed detail to this error, retrievable with As<D>(), and returns it, for chaining.
  template <class D>
  Error& AddDetail(D detail) {
    details_.push_back(std::make_shared<const std::any>(std::move(detail)));
    return *this;
  }

  // True when this error is, or wraps, an error of `kind`.
  bool Is(const ErrorKind& kind) const;

  // The innermost-first typed detail of type D that this error carries or wraps, or null.
  template <class D>
  const D* As() const {
    for (const auto& d : details_) {
      if (const D* p = std::any_cast<D>(d.get())) return p;
    }
    return nullptr;
  }

 private:
  std::string text_;
  std::vector<const ErrorKind*> kinds_;
  std::vector<std::shared_ptr<const std::any>> details_;
};

// The result of an operation that yields a T or fails with an Error.
template <class T>
using Result = std::expected<T, Error>;

// The result of an operation that yields nothing or fails with an Error.
using Status = std::expected<void, Error>;

// The one way to return a failure, new or passed up from a call:
//   return base::Fail("text");
//   if (!result) return base::Fail(result.error());
//   if (auto st = Step(); !st) return base::Fail(st.error().Wrap("prefix"));
// It converts to any Result<T> and to Status.
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A success for functions returning Status.
inline Status Ok() { return {}; }

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_ERROR_H_
