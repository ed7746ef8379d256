#include "archive/errors.h"

#include "base/text.h"

namespace archive {

base::Error doesNotVerify(std::string_view message) {
  std::string text(ErrDoesNotVerify.text);
  text.append(": ");
  text.append(message);
  base::Error e = base::Error::WithDetail(std::move(text), FailedCheck{std::string(message)});
  e.AddKind(ErrDoesNotVerify);
  return e;
}

base::Error unknownKey(std::string what, std::string key_id) {
  std::string check = fmt::format("{} is signed with key id {}, which is not in your trust list",
                                  what, base::Quote(key_id));
  base::Error e = doesNotVerify(check);
  e.AddDetail(UnknownKeyError{std::move(what), std::move(key_id)}).AddKind(ErrUnknownKey);
  return e;
}

}  // namespace archive
