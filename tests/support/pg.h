// The test PostgreSQL server: where it is, and databases of one's own on it, so that test
// programs running at the same time never see each other's tables.
#ifndef AUDIT_VERIFY_TESTS_SUPPORT_PG_H_
#define AUDIT_VERIFY_TESTS_SUPPORT_PG_H_

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>

namespace testing_support {

// The connection string of the throwaway server started for the tests (read from
// $AV_BUILD_DIR/pg/url). Throws when the server was not started.
std::string ServerURL();

// The connection string of database `name` on the server `server_url` (same host, port and
// user).
std::string DatabaseURL(std::string_view server_url, std::string_view name);

// Creates an empty database with a name unique to this process and call (beginning with
// `prefix`) on the test server, and returns its connection string. Throws on failure.
std::string CreateDatabase(std::string_view prefix);

// Starts a server of its own in `dir` with scripts/pg-throwaway (for tests that stop it) and
// returns its connection string. Throws with the script's message on failure.
std::string StartPrivateServer(const std::string& dir);

// Stops and removes the server StartPrivateServer made in `dir`; returns the script's exit
// status.
int StopPrivateServer(const std::string& dir);

// A connection of libpq's, finished when dropped.
struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnCloser>;

// Connects to `url` with the server's notices silenced. Throws with the server's message on
// failure.
ConnPtr Connect(std::string_view url);

// Runs `sql` (any number of statements) on the database at `url`. Throws with the server's
// message on failure.
void ExecSQL(std::string_view url, std::string_view sql);

}  // namespace testing_support

#endif  // AUDIT_VERIFY_TESTS_SUPPORT_PG_H_
