#include "archive/errors.h"

#include "base/text.h"

namespace archive {

base::Error doesNotVerify(std::string_view message) {
  std::string text(ErrDoesNotVerify.text);
  text.append(": ");
  text.append(message);
  return base::Error::WithKind(std::move(text), ErrDoesNotVerify);
}

base::Error unknownKey(std::string what, std::string key_id) {
  std::string text = fmt::format("{}: {} is signed with key id {}, which is not in your trust list",
                                 ErrDoesNotVerify.text, what, base::Quote(key_id));
  base::Error e = base::Error::WithDetail(std::move(text),
                                          UnknownKeyError{std::move(what), std::move(key_id)});
  e.AddKind(ErrUnknownKey).AddKind(ErrDoesNotVerify);
  return e;
}

}  // namespace archive
