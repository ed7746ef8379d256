// The row stream and single-row handle over one connection, shared by the pool and its
// transactions.
#ifndef AUDIT_VERIFY_PGDB_CONN_ROWS_H_
#define AUDIT_VERIFY_PGDB_CONN_ROWS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pgdb/conn.h"
#include "pgdb/db.h"

namespace av::pgdb {

class ConnRows final : public Rows {
 public:
  // Gives the connection back when the stream ends; null for a borrowed connection.
  using Release = std::function<void(std::unique_ptr<Conn>)>;

  // Sends `sql` on `conn` and waits for its first result, so that a statement the server
  // refuses fails here rather than at the end of the stream. On failure the connection has
  // been given back already.
  static base::Result<std::unique_ptr<ConnRows>> Start(const Context& ctx, Conn* conn,
                                                       std::unique_ptr<Conn> owned, Release release,
                                                       std::string_view sql, const Args& args);
  ~ConnRows() override;

  bool Next() override;
  base::Status Scan(std::span<const Dest> dests) override;
  base::Status Err() const override;
  void Close() override;

  // Reads the remaining results so that the connection can serve again, then closes.
  void DrainAndClose();

  // The current row's result, or null.
  const PGresult* current() const { return current_.get(); }

 private:
  ConnRows(const Context& ctx, Conn* conn, std::unique_ptr<Conn> owned, Release release);
  // Reads results until the next row; false at the end or on failure.
  bool Advance();
  void Finish();

  Context ctx_;
  Conn* conn_;
  std::unique_ptr<Conn> owned_;
  Release release_;
  ResultPtr current_;
  ResultPtr pending_;  // the first row, read by Start
  std::optional<base::Error> err_;
  std::vector<std::string> scratch_;  // text views of converted values point here
  bool done_ = false;                 // the statement's results are all read
  bool closed_ = false;
};

// QueryRow's result: the first row kept, or the failure.
class FirstRow final : public Row {
 public:
  explicit FirstRow(base::Error err) : err_(std::move(err)) {}
  explicit FirstRow(ResultPtr row) : row_(std::move(row)) {}
  base::Status Scan(std::span<const Dest> dests) override;

 private:
  ResultPtr row_;
  std::optional<base::Error> err_;
  std::vector<std::string> scratch_;  // text views of converted values point here
};

// Runs a query for its first row on `conn` (see ConnRows::Start).
std::unique_ptr<Row> QueryFirstRow(const Context& ctx, Conn* conn, std::unique_ptr<Conn> owned,
                                   ConnRows::Release release, std::string_view sql,
                                   const Args& args);

}  // namespace av::pgdb

#endif  // AUDIT_VERIFY_PGDB_CONN_ROWS_H_
