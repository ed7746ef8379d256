// Where a database connection string points, as the database client reads it: for naming
// the server in a message and for the bound on reaching it.
#ifndef AUDIT_VERIFY_CLI_CONNECT_TARGET_H_
#define AUDIT_VERIFY_CLI_CONNECT_TARGET_H_

#include <optional>
#include <string>
#include <string_view>

namespace cli {

struct ConnectTarget {
  std::string Host;  // the host(s) as given, else $PGHOST, else "the local socket"
  std::string Port;  // the port(s) as given, else $PGPORT, else "5432"
  // The connect_timeout the string gives, in whole seconds, when it is a positive number.
  std::optional<int> ConnectTimeout;

  // "host H port P". Never holds the user name or the password.
  std::string String() const;
};

// Reads `conninfo` (a URL or key=value form) with the client library's own parser. Returns
// nullopt when the client cannot parse it (its own error then tells).
std::optional<ConnectTarget> ParseConnectTarget(std::string_view conninfo);

}  // namespace cli

#endif  // AUDIT_VERIFY_CLI_CONNECT_TARGET_H_
