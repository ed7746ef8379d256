// One client connection to the server, with every wait bounded by a context's deadline.
#ifndef AUDIT_VERIFY_PGDB_CONN_H_
#define AUDIT_VERIFY_PGDB_CONN_H_

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pgdb/db.h"

namespace av::pgdb {

// What every connection of a pool is opened with.
struct ConnConfig {
  std::vector<std::string> keywords;  // connection parameters, as the client parsed them
  std::vector<std::string> values;
  bool simple_protocol = false;      // place arguments into the statement text
  std::vector<std::string> secrets;  // texts never to show in an error
};

// Owns a PGresult.
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

class Conn {
 public:
  // Opens a connection, waiting no longer than ctx allows. Fails with the client's message
  // (secrets removed), or with kDeadlineExceeded.
  static base::Result<std::unique_ptr<Conn>> Connect(const ConnConfig& config, const Context& ctx);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends a statement with its arguments. With `single_row` the rows of a query then arrive
  // one result each (PGRES_SINGLE_TUPLE), as the server sends them.
  base::Status Send(std::string_view sql, const Args& args, bool single_row);

  // The next result of the statement sent, or null when it has no more. Waits no longer
  // than ctx allows; past the deadline, or once ctx is cancelled, the statement is cancelled
  // on the server (waiting a few seconds at most for the request to be taken) and the
  // connection is marked broken.
  base::Result<ResultPtr> NextResult(const Context& ctx);

  // The name and type of one result column.
  struct Column {
    std::string name;
    Oid type = 0;
  };

  // Prepares `sql`, with `nargs` arguments whose types the server infers, as the unnamed
  // statement and returns its result columns. A non-empty `setup` (a statement without
  // arguments or rows, such as a SET) runs first in the same round trip. Fails with the
  // server's error as ResultError gives it (the first one, if `setup` fails), with the
  // connection's, with kDeadlineExceeded, or, when the server answers with anything but
  // completions and failures, with "pgdb: unexpected " + what it sent + " to the describe
  // step".
  base::Result<std::vector<Column>> Describe(const Context& ctx, std::string_view sql, int nargs,
                                             std::string_view setup = {});

  // The server's version as a number (110000 for 11.0), 0 when unknown.
  int ServerVersion() const;

  // Sends COPY (`sql`) TO STDOUT (FORMAT binary), the arguments written into `sql` as
  // literals (see InterpolateArgs), as one statement of the extended protocol. Its first
  // result (PGRES_COPY_OUT, or the failure) follows from NextResult.
  base::Status SendCopyOut(std::string_view sql, const Args& args);

  // The next message of the COPY under way, valid until the next call: one row, the first
  // one preceded by the header. No message once the COPY has ended; its final result then
  // follows from NextResult. Waits as NextResult does.
  base::Result<std::optional<std::string_view>> NextCopyData(const Context& ctx);

  // Reads and drops the remaining results of the statement sent; returns the first error
  // among them, if any.
  base::Status Drain(const Context& ctx);

  // Runs a statement to its end and returns its command tag. A text without arguments may
  // hold several statements separated by semicolons; the tag is then the last one's.
  base::Result<std::string> Exec(const Context& ctx, std::string_view sql, const Args& args);

  // Sends an empty statement and waits for its answer.
  base::Status Ping(const Context& ctx);

  // The one-line text of a failed result (severity, message, SQLSTATE), control bytes
  // escaped (base::EscapeControls).
  static std::string ResultError(const PGresult* res);

  // The error of `res`, a failed result: ResultError's text, of kind kRecoveryConflict when
  // the server says a recovery conflict ended the statement or the connection.
  base::Error ServerError(const PGresult* res) const;

  // Marks the connection broken and idle after `res`, a result the protocol does not allow
  // at this point, and returns "pgdb: unexpected " + what the server sent (e.g. "CopyOut
  // response") + " " + `when`.
  base::Error Unexpected(const PGresult* res, std::string_view when);

  // True when the connection can serve another statement: healthy, not inside a
  // transaction, no statement running.
  bool Reusable() const;

  std::chrono::steady_clock::time_point created() const { return created_; }
  void MarkBroken() { broken_ = true; }

 private:
  Conn(PGconn* pg, const ConnConfig& config);

  // Waits until the socket is readable (or writable), or the deadline passes.
  base::Status Wait(const Context& ctx, bool for_write);
  // Waits for input of the statement under way and reads it. Past the deadline the
  // statement is cancelled; on any failure the connection is marked broken.
  base::Status AwaitInput(const Context& ctx);
  // Reads what the socket holds, without waiting; on failure the connection is lost.
  base::Status ReadInput();
  // Marks the connection broken and idle, and returns the client library's error for it.
  base::Error Lost();
  base::Error ConnError(std::string_view what) const;
  // The error of `res`, a failed result: the connection's when it is `lost`, else the
  // server's (ServerError); of kind kRecoveryConflict when either names a recovery conflict.
  base::Error FailedResult(const PGresult* res, bool lost) const;
  // True when `res`, a failed result, is a recovery conflict (see conn.cc).
  bool IsRecoveryConflict(const PGresult* res) const;

  PGconn* pg_;
  const ConnConfig& config_;
  std::chrono::steady_clock::time_point created_;
  bool broken_ = false;
  bool busy_ = false;
  char* copy_data_ = nullptr;  // the last message NextCopyData handed out
};

// Adds to `config` each TCP keepalive setting its connection string leaves unset: keepalives
// on, the first probe after 30 seconds of silence, then one every 10 seconds, the connection
// dropped after 3 unanswered, so that a peer gone away ends every wait on it within about a
// minute. Settings of its own are kept. Connections over a Unix socket ignore them.
void AddKeepaliveDefaults(ConnConfig& config);

// `sql` with each placeholder $n replaced by args[n-1] as an SQL literal (NULL for SQL
// NULL), quoted by the client's own escaping. Placeholders inside quoted texts, quoted
// names, comments and dollar-quoted texts are left alone. Fails on a placeholder without an
// argument or when escaping fails.
base::Result<std::string> InterpolateArgs(PGconn* pg, std::string_view sql, const Args& args);

}  // namespace av::pgdb

#endif  // AUDIT_VERIFY_PGDB_CONN_H_
