// Keeps connection secrets out of error texts. The client library's messages may echo parts
// of the connection string, so every message about a connection passes through here.
#ifndef AUDIT_VERIFY_PGDB_SCRUB_H_
#define AUDIT_VERIFY_PGDB_SCRUB_H_

#include <string>
#include <string_view>
#include <vector>

namespace pgdb {

// The passwords a connection string holds, in every spelling a message might echo: the
// user-info password of a URL and any "password" parameter (URL query or key=value form),
// as written and decoded. Works on strings the client cannot parse too.
std::vector<std::string> PasswordsIn(std::string_view conninfo);

// `message` as one line without the given secrets: every occurrence of a secret becomes
// "xxxxx", line breaks (with the indentation after them) become one blank, and trailing
// white space is dropped.
std::string CleanMessage(std::string_view message, const std::vector<std::string>& secrets);

}  // namespace pgdb

#endif  // AUDIT_VERIFY_PGDB_SCRUB_H_
