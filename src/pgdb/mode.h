// Data planes: which copy of the platform's tables a connection sees.
#ifndef AUDIT_VERIFY_PGDB_MODE_H_
#define AUDIT_VERIFY_PGDB_MODE_H_

#include <string>
#include <string_view>

namespace av::pgdb {

// A data plane, held as its text. The live plane uses the server's default search path; the
// sandbox plane searches schema "sandbox" ahead of "public".
class Mode {
 public:
  Mode() = default;
  explicit Mode(std::string_view text) : text_(text) {}

  // True only for exactly "live" or "sandbox".
  bool Valid() const;

  // "sandbox" when the value is exactly "sandbox", otherwise "live" (so an invalid or empty
  // value prints as "live").
  std::string String() const;

  friend bool operator==(const Mode&, const Mode&) = default;

 private:
  std::string text_;
};

inline const Mode ModeLive{"live"};
inline const Mode ModeSandbox{"sandbox"};

// ModeSandbox for exactly "sandbox" (case-sensitive, untrimmed); ModeLive for every other text.
Mode ParseMode(std::string_view text);

}  // namespace av::pgdb

#endif  // AUDIT_VERIFY_PGDB_MODE_H_
