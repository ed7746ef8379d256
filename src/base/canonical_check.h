// The check that a text is already in the canonical form (canonical_json.h), made straight on
// its bytes without building anything.
#ifndef AUDIT_VERIFY_BASE_CANONICAL_CHECK_H_
#define AUDIT_VERIFY_BASE_CANONICAL_CHECK_H_

#include <string_view>

namespace av::base::json {

// True exactly when Canonicalize(data) succeeds and returns `data` itself. Allocates nothing
// for inputs nested less than 64 deep; never fails.
bool IsCanonical(std::string_view data);

// Hears the members of a top-level object while IsCanonical checks it.
class TopMembers {
 public:
  virtual ~TopMembers() = default;
  // One member, once its value has been checked: `name` as written between its quotes
  // (escapes kept), `value` the exact text of its value.
  virtual void Member(std::string_view name, std::string_view value) = 0;
};

// IsCanonical, telling `members` of each member of a top-level object in document order as
// the check passes it. A text that fails the check may have told of some members first.
bool IsCanonical(std::string_view data, TopMembers& members);

}  // namespace av::base::json

#endif  // AUDIT_VERIFY_BASE_CANONICAL_CHECK_H_
