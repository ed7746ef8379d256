// Keeps connection secrets out of error texts. The client library's messages may echo parts
// of the connection string, so every message about a connection passes through here.
#ifndef AUDIT_VERIFY_PGDB_SCRUB_H_
#define AUDIT_VERIFY_PGDB_SCRUB_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace av::pgdb {

// Refuses a URL ("postgresql://" or "postgres://") whose user information cannot be split
// from the rest unambiguously: more than one "@", or an "@" after the first "/", "?" or "#"
// that follows the scheme (a password holding one of those, unescaped). The client library
// would split such a URL elsewhere and echo pieces of the password as a host, a port or a
// database. Any other text, the key=value form included, passes. Fails with "the URL's user
// information cannot be split unambiguously; percent-encode '@', '/', '?', '#' and ':' in
// the user name and password (e.g. '@' as %40)", which echoes nothing of the URL.
base::Status CheckUserInfo(std::string_view conninfo);

// The secrets a connection string holds, in every spelling a message might echo, for
// CleanMessage: the user-info password of a URL and any "password" parameter (URL query or
// key=value form), as written and decoded; and the user name of the user information, of a
// "user" query parameter or of a "user" keyword, each added as UserNameForms adds it. Works
// on strings the client cannot parse too.
std::vector<std::string> SecretsIn(std::string_view conninfo);

// Adds the user name `name` in the form CleanMessage removes: in double quotes, as the client
// library and the server quote a role ("password authentication failed for user \"bob\"").
// Only the quoted form is removed, so that a short name such as "a" or "pg" does not wreck
// every word that holds it; the places that would echo a user name bare (a URL split at the
// wrong "@") are refused by CheckUserInfo before the client library sees them.
void AddUserName(std::vector<std::string>& secrets, std::string_view name);

// `message` as one line without the given secrets: every occurrence of a secret becomes
// "xxxxx", line breaks (with the indentation after them) become one blank, and trailing
// white space is dropped.
std::string CleanMessage(std::string_view message, const std::vector<std::string>& secrets);

}  // namespace av::pgdb

#endif  // AUDIT_VERIFY_PGDB_SCRUB_H_
