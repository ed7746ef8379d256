// The database handle: the operations through which the rest of the program reads the
// platform's database, independent of how connections are made and pooled.
#ifndef AUDIT_VERIFY_PGDB_DB_H_
#define AUDIT_VERIFY_PGDB_DB_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace av::pgdb {

// Bounds a database operation in time, and lets another thread abandon it. The default
// context has no deadline and cannot be cancelled.
struct Context {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Set when the operations under this context are abandoned; shared by every copy.
  std::shared_ptr<std::atomic<bool>> cancelled;
  // The flags of the contexts this one was made from with WithCancel: cancelling any of
  // them abandons this one's operations too.
  std::vector<std::shared_ptr<std::atomic<bool>>> enclosing;

  // A context without deadline.
  static Context Background() { return {}; }

  // A context whose deadline is `d` from now, or this one's deadline when that is earlier.
  Context WithTimeout(std::chrono::nanoseconds d) const;

  // A copy of this context that Cancel can end on its own; cancelling this one still ends it.
  Context WithCancel() const;

  // Abandons every operation under this context and its copies, from any thread: a statement
  // waiting for the server is cancelled on the server (the connection is not reused) and
  // fails with kCanceled. Does nothing for a context made without WithCancel.
  void Cancel() const;

  // True once Cancel was called on this context or on one it was made from.
  bool Cancelled() const;
};

// The error kind of an operation that ran past its context's deadline.
inline const base::ErrorKind kDeadlineExceeded{"context deadline exceeded"};

// The error kind of an operation abandoned through its context's Cancel.
inline const base::ErrorKind kCanceled{"context canceled"};

// The error kind of a statement that a hot standby cancelled, or of a connection it ended,
// to replay changes from its primary that the statement's snapshot still needed (a recovery
// conflict). Nothing read under that snapshot before it can be completed.
inline const base::ErrorKind kRecoveryConflict{"canceled by a recovery conflict on the standby"};

// The error kind QueryRow's Scan reports when the query returned no row.
inline const base::ErrorKind kNoRows{"no rows in result set"};

// One statement argument: a text sent to the server in text form, or SQL NULL.
class Arg {
 public:
  Arg(std::nullptr_t) {}  // SQL NULL
  Arg(std::string_view text) : value_(std::string(text)) {}
  Arg(const std::string& text) : value_(text) {}
  Arg(const char* text) : value_(std::string(text)) {}
  Arg(int64_t n) : value_(std::to_string(n)) {}
  Arg(int n) : value_(std::to_string(n)) {}

  // The text of the argument, or nullopt for SQL NULL.
  const std::optional<std::string>& value() const { return value_; }

 private:
  std::optional<std::string> value_;
};

using Args = std::vector<Arg>;

// A point in time in UTC, to the microsecond (PostgreSQL's own precision).
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// Where Scan puts one column. A text destination refuses NULL; an optional text reads NULL
// as nullopt. A text view (std::string_view) is the column's text without a copy: it points
// into the row as the client received it (or, for a value that had to be converted to text,
// into storage of the stream's), and is valid until the stream moves to the next row or
// closes, or the row is scanned again. Integer destinations take any integer column that
// fits; a Timestamp takes a timestamp with or without time zone (the latter read as UTC).
using Dest = std::variant<std::string*, std::optional<std::string>*, std::string_view*,
                          std::optional<std::string_view>*, int64_t*, int32_t*, Timestamp*, bool*>;

// A stream of result rows, delivered as the server sends them. Usage:
//   while (rows->Next()) { rows->Scan({&a, &b}); } rows->Close(); rows->Err();
class Rows {
 public:
  virtual ~Rows() = default;

  // Advances to the next row. False at the end of the rows or on a failure (see Err); the
  // stream is closed then.
  virtual bool Next() = 0;

  // Reads the current row's columns into `dests`, one per column, in order. Fails when the
  // counts differ or a column does not convert; then the destinations are unspecified.
  virtual base::Status Scan(std::span<const Dest> dests) = 0;
  base::Status Scan(std::initializer_list<Dest> dests) {
    return Scan(std::span<const Dest>(dests.begin(), dests.size()));
  }

  // The failure that ended the stream, if any.
  virtual base::Status Err() const = 0;

  // Ends the stream, discarding rows not read. Safe to call more than once.
  virtual void Close() = 0;
};

// The result of QueryRow: the first row of a query, or the failure to get it.
class Row {
 public:
  virtual ~Row() = default;

  // Reads the row into `dests`; fails with the query's error, or with kNoRows when the
  // query returned no row.
  virtual base::Status Scan(std::span<const Dest> dests) = 0;
  base::Status Scan(std::initializer_list<Dest> dests) {
    return Scan(std::span<const Dest>(dests.begin(), dests.size()));
  }
};

// Statements that run on one connection inside a transaction (below).
class Tx;

// The database handle. Statements take arguments $1, $2, ... in order.
class DB {
 public:
  virtual ~DB() = default;

  // Starts a transaction on a connection of its own, or returns the failure.
  virtual base::Result<std::unique_ptr<Tx>> Begin(const Context& ctx) = 0;

  // Runs a statement that returns no rows; returns the server's command tag, e.g.
  // "INSERT 0 3", or the failure. A text without arguments may hold several statements
  // separated by semicolons (the tag is the last one's).
  virtual base::Result<std::string> Exec(const Context& ctx, std::string_view sql,
                                         const Args& args = {}) = 0;

  // Runs a query and returns its row stream, or the failure to start it. The stream holds a
  // connection until it is closed.
  virtual base::Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view sql,
                                                    const Args& args = {}) = 0;

  // Runs a query for its first row; failures are reported by the row's Scan.
  virtual std::unique_ptr<Row> QueryRow(const Context& ctx, std::string_view sql,
                                        const Args& args = {}) = 0;
};

class Tx {
 public:
  virtual ~Tx() = default;

  // As DB::Exec, DB::Query and DB::QueryRow, on the transaction's connection. A failed
  // statement aborts the transaction, as the server does.
  virtual base::Result<std::string> Exec(const Context& ctx, std::string_view sql,
                                         const Args& args = {}) = 0;
  virtual base::Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view sql,
                                                    const Args& args = {}) = 0;
  virtual std::unique_ptr<Row> QueryRow(const Context& ctx, std::string_view sql,
                                        const Args& args = {}) = 0;

  // As Query, for a query of many rows: an implementation may read them through binary
  // COPY, which costs the client less per row and the server one more round trip to
  // describe the query first, and may turn JIT compilation off for the rest of the
  // transaction. By default it is Query.
  virtual base::Result<std::unique_ptr<Rows>> QueryMany(const Context& ctx, std::string_view sql,
                                                        const Args& args = {}) {
    return Query(ctx, sql, args);
  }

  // Makes the transaction's changes permanent; the transaction is over either way.
  virtual base::Status Commit(const Context& ctx) = 0;

  // Undoes the transaction's changes; the transaction is over either way.
  virtual base::Status Rollback(const Context& ctx) = 0;
};

}  // namespace av::pgdb

#endif  // AUDIT_VERIFY_PGDB_DB_H_
