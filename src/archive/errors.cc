/*
 * Builds the two archive error kinds: DoesNotVerify joins the sentinel's text and the message and
 * keeps the bare message as its FailedCheck, and UnknownKey adds its own detail and kind on top of
 * that.
 */
#include "archive/errors.h"

#include "base/text.h"

namespace av::archive {

base::Error DoesNotVerify(std::string_view message) {
  std::string text(kDoesNotVerify.text);
  text.append(": ");
  text.append(message);
  base::Error e = base::Error::WithDetail(std::move(text), FailedCheck{std::string(message)});
  e.AddKind(kDoesNotVerify);
  return e;
}

base::Error UnknownKey(std::string what, std::string key_id) {
  std::string check = fmt::format("{} is signed with key id {}, which is not in your trust list",
                                  what, base::Quote(key_id));
  // Built through DoesNotVerify, so it keeps that kind, text prefix and FailedCheck.
  base::Error e = DoesNotVerify(check);
  e.AddDetail(UnknownKeyError{std::move(what), std::move(key_id)}).AddKind(kUnknownKey);
  return e;
}

}  // namespace av::archive
