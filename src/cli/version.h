// The command's name and version, printed by the version option and the unknown-key notice.
#ifndef AUDIT_VERIFY_CLI_VERSION_H_
#define AUDIT_VERIFY_CLI_VERSION_H_

#include <string_view>

namespace cli {

inline constexpr std::string_view kCommandName = "audit-verify";
inline constexpr std::string_view kVersion = "0.3.2";

}  // namespace cli

#endif  // AUDIT_VERIFY_CLI_VERSION_H_
