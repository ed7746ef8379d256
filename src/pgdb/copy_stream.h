// A row stream read through COPY (query) TO STDOUT in binary form: one message per row,
// without the result object per row that a row-by-row query costs the client, and with the
// plan the server would choose for the query itself (parallel workers included).
#ifndef AUDIT_VERIFY_PGDB_COPY_STREAM_H_
#define AUDIT_VERIFY_PGDB_COPY_STREAM_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pgdb/conn.h"
#include "pgdb/db.h"

namespace av::pgdb {

// One row of binary COPY data cut into its fields: each value points into the message, null
// for NULL. `trailer` is set, and no field given, for the end-of-data marker.
struct CopyFields {
  std::vector<const char*> values;
  std::vector<int> lengths;
  bool trailer = false;
};

// Cuts one binary COPY message into `out`: the file header first when `with_header`, then
// one row of exactly `columns` fields or the trailer, and nothing after it. Fails with
// "malformed COPY data: " and what is wrong; never reads outside `message`.
base::Status DecodeCopyRow(std::string_view message, bool with_header, size_t columns,
                           CopyFields& out);

// The rows of one query on a borrowed connection, read through binary COPY.
class CopyRows final : public Rows {
 public:
  // Learns the result columns of `sql` from the server, then starts COPY (`sql`) TO STDOUT
  // (FORMAT binary) on `conn`, the arguments written in as literals, and waits until the
  // server begins to send, so that a statement the server refuses fails here; a reply
  // that does not start the COPY fails with "pgdb: unexpected " + what the server sent +
  // " to the COPY". `conn` is borrowed; a stream closed before its end, or after a reply the
  // protocol does not allow, leaves it marked broken.
  static base::Result<std::unique_ptr<CopyRows>> Start(const Context& ctx, Conn* conn,
                                                       std::string_view sql, const Args& args);
  ~CopyRows() override;

  bool Next() override;
  base::Status Scan(std::span<const Dest> dests) override;
  base::Status Err() const override;
  void Close() override;

 private:
  CopyRows(const Context& ctx, Conn* conn, std::vector<Conn::Column> columns);
  // Reads the COPY's final results; a failure among them becomes the stream's error, and
  // so does any result but the COPY's completion ("pgdb: unexpected " + what the server
  // sent + " after the COPY ended"), which ends the reading.
  void EndCopy();
  void Fail(base::Error err);

  Context ctx_;
  Conn* conn_;
  std::vector<Conn::Column> columns_;
  CopyFields fields_;
  std::vector<std::string> scratch_;  // text views of converted values point here
  std::optional<base::Error> err_;
  bool header_read_ = false;
  bool has_row_ = false;
  bool done_ = false;  // the COPY's data and results are all read
  bool closed_ = false;
};

}  // namespace av::pgdb

#endif  // AUDIT_VERIFY_PGDB_COPY_STREAM_H_
