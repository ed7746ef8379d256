/*
 * Streams the rows of one statement from a connection in single-row mode, one result per row, and
 * builds a first-row read on top of that. Start sends the statement and reads ahead one result.
 * Next hands out that row, then pulls further rows through Advance until the results end. Finish
 * runs once: it marks the connection broken if the results were not read to their end, then passes
 * the owned connection to the release callback.
 */
#include "pgdb/conn_rows.h"

#include "pgdb/scan.h"

namespace av::pgdb {

ConnRows::ConnRows(const Context& ctx, Conn* conn, std::unique_ptr<Conn> owned, Release release)
    : ctx_(ctx), conn_(conn), owned_(std::move(owned)), release_(std::move(release)) {}

ConnRows::~ConnRows() { Close(); }

// Reading ahead to the first row makes a statement that fails at once fail here, not on the first
// Next.
base::Result<std::unique_ptr<ConnRows>> ConnRows::Start(const Context& ctx, Conn* conn,
                                                        std::unique_ptr<Conn> owned,
                                                        Release release, std::string_view sql,
                                                        const Args& args) {
  std::unique_ptr<ConnRows> rows(new ConnRows(ctx, conn, std::move(owned), std::move(release)));
  auto st = conn->Send(sql, args, true);
  if (!st) {
    rows->done_ = true;
    rows->Close();
    return base::Fail(st.error());
  }
  if (rows->Advance()) {
    rows->pending_ = std::move(rows->current_);
  } else if (rows->err_) {
    base::Error err = *rows->err_;
    rows->Close();
    return base::Fail(err);
  }
  return rows;
}

// Leaves the next row in current_ and returns true, or returns false once the results end or the
// connection fails. err_ keeps only the first error.
bool ConnRows::Advance() {
  current_.reset();
  while (!done_) {
    auto res = conn_->NextResult(ctx_);
    if (!res) {
      if (!err_) err_ = res.error();
      done_ = true;
      break;
    }
    if (!*res) {
      done_ = true;
      break;
    }
    switch (PQresultStatus(res->get())) {
      case PGRES_SINGLE_TUPLE:
        // Results after a failure are still read, so the statement runs to its end and done_
        // becomes true.
        if (err_) continue;  // rows after a failure are skipped while draining
        current_ = std::move(*res);
        return true;
      case PGRES_FATAL_ERROR:
        if (!err_) err_ = conn_->ServerError(res->get());
        break;
      // A COPY would leave the connection waiting for copy data, so the stream stops and the
      // connection is not reused.
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        if (!err_) err_ = base::Error("COPY statements are not supported");
        conn_->MarkBroken();
        done_ = true;
        break;
      default: break;  // the end of one statement's rows, a command's completion
    }
  }
  return false;
}

bool ConnRows::Next() {
  if (closed_) return false;
  if (pending_) {
    current_ = std::move(pending_);
    return true;
  }
  if (Advance()) return true;
  Finish();
  return false;
}

base::Status ConnRows::Scan(std::span<const Dest> dests) {
  if (!current_) return base::Fail("no current row to scan");
  return ScanResult(current_.get(), 0, dests, scratch_);
}

base::Status ConnRows::Err() const {
  if (err_) return base::Fail(*err_);
  return base::Ok();
}

// closed_ makes later calls, including the destructor's, do nothing.
void ConnRows::Finish() {
  if (closed_) return;
  closed_ = true;
  current_.reset();
  pending_.reset();
  // A stream closed before its end leaves the connection mid-statement: it is not reused.
  if (!done_) conn_->MarkBroken();
  if (release_) release_(std::move(owned_));
}

void ConnRows::Close() { Finish(); }

// Reading every remaining result sets done_, so Finish keeps the connection reusable.
void ConnRows::DrainAndClose() {
  pending_.reset();
  while (Advance()) {}
  Finish();
}

base::Status FirstRow::Scan(std::span<const Dest> dests) {
  if (err_) return base::Fail(*err_);
  if (!row_) return base::Fail(base::Error::Of(kNoRows));
  return ScanResult(row_.get(), 0, dests, scratch_);
}

std::unique_ptr<Row> QueryFirstRow(const Context& ctx, Conn* conn, std::unique_ptr<Conn> owned,
                                   ConnRows::Release release, std::string_view sql,
                                   const Args& args) {
  auto rows = ConnRows::Start(ctx, conn, std::move(owned), std::move(release), sql, args);
  if (!rows) return std::make_unique<FirstRow>(rows.error());
  ConnRows& r = **rows;
  if (!r.Next()) {
    auto err = r.Err();
    // Err failing means an error ended the stream. Otherwise the statement gave no rows, and
    // FirstRow holds a null result that Scan reports as kNoRows.
    if (!err) return std::make_unique<FirstRow>(err.error());
    return std::make_unique<FirstRow>(ResultPtr());
  }
  // The row is copied because draining resets current_.
  ResultPtr first(PQcopyResult(r.current(), PG_COPYRES_ATTRS | PG_COPYRES_TUPLES));
  r.DrainAndClose();
  // An error met while draining the rest outweighs the row already read.
  auto err = r.Err();
  if (!err) return std::make_unique<FirstRow>(err.error());
  return std::make_unique<FirstRow>(std::move(first));
}

}  // namespace av::pgdb
