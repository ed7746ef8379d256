#include "pgdb/copy_stream.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "pgdb/scan.h"

namespace av::pgdb {
namespace {

// The first bytes of binary COPY data.
constexpr std::string_view kSignature("PGCOPY\n\xff\r\n\0", 11);

// The field count that marks the end of the data.
constexpr uint16_t kTrailer = 0xFFFF;

// Reads a big-endian unsigned integer of 2 or 4 bytes at *p and moves past it; false when
// fewer bytes are left before `end`.
bool ReadBigEndian(const char*& p, const char* end, int n, uint32_t& out) {
  if (end - p < n) return false;
  if (n == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    out = __builtin_bswap16(v);
  } else {
    uint32_t v;
    std::memcpy(&v, p, 4);
    out = __builtin_bswap32(v);
  }
  p += n;
  return true;
}

base::Status Malformed(std::string_view what) {
  return base::Fail(fmt::format("malformed COPY data: {}", what));
}

}  // namespace

base::Status DecodeCopyRow(std::string_view message, bool with_header, size_t columns,
                           CopyFields& out) {
  const char* p = message.data();
  const char* end = p + message.size();
  out.trailer = false;
  if (with_header) {
    if (!message.starts_with(kSignature)) return Malformed("no binary COPY signature");
    p += kSignature.size();
    uint32_t flags = 0, extension = 0;
    if (!ReadBigEndian(p, end, 4, flags) || !ReadBigEndian(p, end, 4, extension)) {
      return Malformed("header cut short");
    }
    // Bit 16 announces an object id in every row; bits 17 to 31 are reserved for changes
    // that a reader must not ignore.
    if ((flags >> 16) != 0) return Malformed(fmt::format("header flags {:#x}", flags));
    if (extension > static_cast<uint32_t>(end - p)) return Malformed("header cut short");
    p += extension;
  }
  uint32_t count = 0;
  if (!ReadBigEndian(p, end, 2, count)) return Malformed("row cut short");
  if (count == kTrailer) {
    if (p != end) return Malformed("data after the trailer");
    out.trailer = true;
    return base::Ok();
  }
  if (count != columns) {
    return Malformed(fmt::format("a row of {} fields where {} were expected", count, columns));
  }
  out.values.resize(columns);
  out.lengths.resize(columns);
  for (size_t c = 0; c < columns; c++) {
    uint32_t length = 0;
    if (!ReadBigEndian(p, end, 4, length)) return Malformed("row cut short");
    if (length == 0xFFFFFFFF) {  // -1: NULL
      out.values[c] = nullptr;
      out.lengths[c] = 0;
      continue;
    }
    if (length > static_cast<uint32_t>(end - p)) return Malformed("row cut short");
    out.values[c] = p;
    out.lengths[c] = static_cast<int>(length);
    p += length;
  }
  if (p != end) return Malformed("data after the row");
  return base::Ok();
}

CopyRows::CopyRows(const Context& ctx, Conn* conn, std::vector<Conn::Column> columns)
    : ctx_(ctx), conn_(conn), columns_(std::move(columns)) {}

CopyRows::~CopyRows() { Close(); }

base::Result<std::unique_ptr<CopyRows>> CopyRows::Start(const Context& ctx, Conn* conn,
                                                        std::string_view sql, const Args& args) {
  // JIT compilation is turned off for the rest of the transaction: a long stream of rows
  // spends the server's time making and sending them, which compiled expressions barely
  // speed up, while every process of a parallel plan pays for compiling (about a tenth of a
  // million-row chain query here). Servers before 11 have no such setting.
  const std::string_view setup = conn->ServerVersion() >= 110000 ? "SET LOCAL jit = off" : "";
  auto columns = conn->Describe(ctx, sql, static_cast<int>(args.size()), setup);
  if (!columns) return base::Fail(columns.error());
  if (auto st = conn->SendCopyOut(sql, args); !st) return base::Fail(st.error());
  auto first = conn->NextResult(ctx);
  if (!first) return base::Fail(first.error());
  if (!*first) return base::Fail("the server did not start sending rows");
  switch (PQresultStatus(first->get())) {
    case PGRES_COPY_OUT:
      return std::unique_ptr<CopyRows>(new CopyRows(ctx, conn, std::move(*columns)));
    case PGRES_FATAL_ERROR: {
      // The statement failed before its first row.
      base::Error err = conn->ServerError(first->get());
      (void)conn->Drain(ctx);
      return base::Fail(err);
    }
    default: return base::Fail(conn->Unexpected(first->get(), "to the COPY"));
  }
}

bool CopyRows::Next() {
  if (closed_) return false;
  has_row_ = false;
  while (true) {
    auto message = conn_->NextCopyData(ctx_);
    if (!message) {
      Fail(message.error());
      return false;
    }
    if (!*message) {
      EndCopy();
      Close();
      return false;
    }
    if (fields_.trailer) {
      Fail(base::Error("malformed COPY data: a row after the trailer"));
      return false;
    }
    auto st = DecodeCopyRow(**message, !header_read_, columns_.size(), fields_);
    header_read_ = true;
    if (!st) {
      Fail(st.error());
      return false;
    }
    if (!fields_.trailer) {
      has_row_ = true;
      return true;
    }
  }
}

void CopyRows::EndCopy() {
  while (true) {
    auto res = conn_->NextResult(ctx_);
    if (!res) {
      if (!err_) err_ = res.error();
      break;
    }
    if (!*res) break;
    const ExecStatusType status = PQresultStatus(res->get());
    if (status == PGRES_FATAL_ERROR) {
      if (!err_) err_ = conn_->ServerError(res->get());
    } else if (status != PGRES_COMMAND_OK) {
      // Only the COPY's completion or failure may follow its data; another COPY's start
      // would repeat its result forever.
      base::Error unexpected = conn_->Unexpected(res->get(), "after the COPY ended");
      if (!err_) err_ = std::move(unexpected);
      break;
    }
  }
  done_ = true;
  if (!err_ && !fields_.trailer) err_ = base::Error("malformed COPY data: no trailer");
}

void CopyRows::Fail(base::Error err) {
  if (!err_) err_ = std::move(err);
  Close();
}

base::Status CopyRows::Scan(std::span<const Dest> dests) {
  if (!has_row_) return base::Fail("no current row to scan");
  if (dests.size() != columns_.size()) {
    return base::Fail(ColumnCountError(columns_.size(), dests.size()));
  }
  if (scratch_.size() != dests.size()) scratch_.resize(dests.size());
  for (size_t c = 0; c < columns_.size(); c++) {
    if (auto st = ScanColumn(static_cast<int>(c), columns_[c].name.c_str(), columns_[c].type, true,
                             fields_.values[c], fields_.lengths[c], dests[c], scratch_[c]);
        !st) {
      return st;
    }
  }
  return base::Ok();
}

base::Status CopyRows::Err() const {
  if (err_) return base::Fail(*err_);
  return base::Ok();
}

void CopyRows::Close() {
  if (closed_) return;
  closed_ = true;
  has_row_ = false;
  // A COPY left before its end keeps the connection busy: it is not reused.
  if (!done_) conn_->MarkBroken();
}

}  // namespace av::pgdb
