// The test PostgreSQL server: where it is, and databases of one's own on it, so that test
// programs running at the same time never see each other's tables.
#ifndef AUDIT_VERIFY_TESTS_SUPPORT_PG_H_
#define AUDIT_VERIFY_TESTS_SUPPORT_PG_H_

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>

namespace av::testing_support {

// The connection string of the throwaway server started for the tests (read from
// pg/url in the build directory). Throws when the server was not started.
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

// Makes a streaming hot standby in `dir` of the server StartPrivateServer made in
// `primary_dir` (scripts/pg-throwaway standby), starts it, and returns its connection string;
// StopPrivateServer stops and removes it. Throws with the script's message on failure.
std::string StartStandby(const std::string& dir, const std::string& primary_dir);

// Waits until the standby at `standby_url` has replayed everything the primary at
// `primary_url` had written when called, at most `seconds`. Throws when it has not by then.
void AwaitReplay(std::string_view primary_url, std::string_view standby_url, int seconds = 30);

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

// The one value that `sql` returns from the database at `url`, as text. Throws with the
// server's message on failure, or when the result is not one non-NULL value.
std::string QueryText(std::string_view url, std::string_view sql);

}  // namespace av::testing_support

#endif  // AUDIT_VERIFY_TESTS_SUPPORT_PG_H_
