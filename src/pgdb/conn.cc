#include "pgdb/conn.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"
#include "pgdb/scrub.h"
#include "pgdb/wait.h"

namespace av::pgdb {
namespace {

using Clock = std::chrono::steady_clock;

// How long a cancel request may take before it is abandoned: the client library's own
// request has no time limit, and a server that never answers it must not hold the run.
constexpr auto kCancelWait = std::chrono::seconds(3);

// The TCP keepalive settings AddKeepaliveDefaults gives a connection whose connection
// string leaves them unset.
constexpr std::pair<std::string_view, std::string_view> kKeepalives[] = {
    {"keepalives", "1"},
    {"keepalives_idle", "30"},
    {"keepalives_interval", "10"},
    {"keepalives_count", "3"},
};

// What a result says the server sent, in the protocol's words where it is a COPY's start.
std::string Answer(const PGresult* res) {
  switch (PQresultStatus(res)) {
    case PGRES_COPY_OUT: return "CopyOut response";
    case PGRES_COPY_IN: return "CopyIn response";
    case PGRES_COPY_BOTH: return "CopyBoth response";
    default: return fmt::format("{} result", PQresStatus(PQresultStatus(res)));
  }
}

// Asks the server behind `pg` to cancel its statement and waits at most kCancelWait for the
// request to be taken. The request runs on a thread of its own that owns everything it
// touches (its copy of the cancel key and the shared flag), so a thread still blocked on an
// unanswered request can be left behind safely.
void CancelBounded(PGconn* pg) {
  PGcancel* cancel = PQgetCancel(pg);
  if (cancel == nullptr) return;
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  try {
    std::thread([cancel, done] {
      char buf[256];
      PQcancel(cancel, buf, sizeof buf);
      PQfreeCancel(cancel);
      std::lock_guard lock(done->mu);
      done->done = true;
      done->cv.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait on: the request is not sent, and the connection is dropped anyway.
    PQfreeCancel(cancel);
    return;
  }
  std::unique_lock lock(done->mu);
  done->cv.wait_for(lock, kCancelWait, [&] { return done->done; });
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

Context Context::WithCancel() const {
  Context c = *this;
  if (cancelled) c.enclosing.push_back(cancelled);
  c.cancelled = std::make_shared<std::atomic<bool>>(false);
  return c;
}

bool Context::Cancelled() const {
  if (cancelled && cancelled->load(std::memory_order_acquire)) return true;
  for (const auto& flag : enclosing) {
    if (flag->load(std::memory_order_acquire)) return true;
  }
  return false;
}

void Context::Cancel() const {
  if (cancelled) cancelled->store(true, std::memory_order_release);
}

Context Context::WithTimeout(std::chrono::nanoseconds d) const {
  auto t = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  Context c = *this;
  if (!c.deadline || t < *c.deadline) c.deadline = t;
  return c;
}

Conn::Conn(PGconn* pg, const ConnConfig& config)
    : pg_(pg), config_(config), created_(Clock::now()) {}

Conn::~Conn() {
  if (copy_data_ != nullptr) PQfreemem(copy_data_);
  PQfinish(pg_);
}

base::Error Conn::ConnError(std::string_view what) const {
  std::string msg = base::EscapeControls(CleanMessage(PQerrorMessage(pg_), config_.secrets));
  if (msg.empty()) msg = "connection failed";
  return base::Error(what.empty() ? msg : fmt::format("{}: {}", what, msg));
}

bool Conn::IsRecoveryConflict(const PGresult* res) const {
  // A standby cancels a statement with "canceling statement due to conflict with recovery"
  // and ends a session idle in its transaction with "terminating connection due to conflict
  // with recovery" (read as the next statement's result), both SQLSTATE 40001
  // (serialization_failure). On a primary that state means a serializable transaction's
  // conflict, so 40001 alone is not enough: the server must also say it is a hot standby
  // (reported since version 14), or, for older servers, its untranslated message must name
  // the conflict.
  const char* code = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  if (code == nullptr || std::string_view(code) != "40001") return false;
  const char* standby = PQparameterStatus(pg_, "in_hot_standby");
  if (standby != nullptr && std::string_view(standby) == "on") return true;
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  return primary != nullptr &&
         std::string_view(primary).find("conflict with recovery") != std::string_view::npos;
}

base::Error Conn::ServerError(const PGresult* res) const { return FailedResult(res, false); }

base::Error Conn::FailedResult(const PGresult* res, bool lost) const {
  base::Error e = lost ? ConnError("") : base::Error(ResultError(res));
  if (IsRecoveryConflict(res)) e.AddKind(kRecoveryConflict);
  return e;
}

base::Result<std::unique_ptr<Conn>> Conn::Connect(const ConnConfig& config, const Context& ctx) {
  std::vector<const char*> keys, vals;
  for (size_t i = 0; i < config.keywords.size(); i++) {
    keys.push_back(config.keywords[i].c_str());
    vals.push_back(config.values[i].c_str());
  }
  keys.push_back(nullptr);
  vals.push_back(nullptr);
  PGconn* pg = PQconnectStartParams(keys.data(), vals.data(), 0);
  if (pg == nullptr) return base::Fail("out of memory");
  std::unique_ptr<Conn> conn(new Conn(pg, config));
  // Server notices (warnings sent before a shutdown, for one) are not the program's output:
  // the client library would print them to standard error.
  PQsetNoticeProcessor(pg, [](void*, const char*) {}, nullptr);
  if (PQstatus(pg) == CONNECTION_BAD) return base::Fail(conn->ConnError(""));
  // Drive the non-blocking handshake until it completes, fails or runs out of time.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) return base::Fail(conn->ConnError(""));
    auto st = conn->Wait(ctx, state == PGRES_POLLING_WRITING);
    if (!st) return base::Fail(st.error());
    state = PQconnectPoll(pg);
  }
  return conn;
}

base::Status Conn::Wait(const Context& ctx, bool for_write) {
  return WaitReady(ctx, Clock::now, [&](int timeout_ms) -> base::Result<bool> {
    pollfd fd{PQsocket(pg_), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    if (fd.fd < 0) return base::Fail(ConnError(""));
    int n = poll(&fd, 1, timeout_ms);
    if (n < 0 && errno != EINTR) return base::Fail(fmt::format("poll: {}", std::strerror(errno)));
    return n > 0;
  });
}

base::Result<std::string> InterpolateArgs(PGconn* pg, std::string_view sql, const Args& args) {
  std::string out;
  out.reserve(sql.size() + 16);
  size_t i = 0;
  auto copy_until = [&](std::string_view end) {
    size_t j = sql.find(end, i);
    j = j == std::string_view::npos ? sql.size() : j + end.size();
    out.append(sql.substr(i, j - i));
    i = j;
  };
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      // A quoted text or name; a doubled quote inside is part of it.
      size_t j = i + 1;
      while (j < sql.size()) {
        if (sql[j] == c) {
          if (j + 1 < sql.size() && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        // E'...' texts may escape the quote with a backslash.
        if (sql[j] == '\\' && c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e')) {
          j++;
        }
        j++;
      }
      j = j < sql.size() ? j + 1 : sql.size();
      out.append(sql.substr(i, j - i));
      i = j;
    } else if (sql.substr(i, 2) == "--") {
      copy_until("\n");
    } else if (sql.substr(i, 2) == "/*") {
      i += 2;
      out.append("/*");
      copy_until("*/");
    } else if (c == '$' && (i == 0 || !IsNameChar(sql[i - 1]))) {
      size_t j = i + 1;
      while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') j++;
      if (j > i + 1) {
        size_t n = 0;
        for (size_t k = i + 1; k < j; k++) n = n * 10 + (sql[k] - '0');
        if (n == 0 || n > args.size()) {
          return base::Fail(
              fmt::format("statement uses ${} but {} argument(s) were given", n, args.size()));
        }
        const auto& v = args[n - 1].value();
        if (!v) {
          out.append("NULL");
        } else {
          char* lit = PQescapeLiteral(pg, v->data(), v->size());
          if (lit == nullptr) {
            return base::Fail(
                fmt::format("escape argument ${}: {}", n, CleanMessage(PQerrorMessage(pg), {})));
          }
          out.append(lit);
          PQfreemem(lit);
        }
        i = j;
        continue;
      }
      // A dollar-quoted text: $tag$ ... $tag$.
      size_t k = i + 1;
      while (k < sql.size() && IsNameChar(sql[k])) k++;  // sql[i + 1] is not a digit here
      if (k < sql.size() && sql[k] == '$') {
        std::string tag(sql.substr(i, k - i + 1));
        out.append(tag);
        i = k + 1;
        copy_until(tag);
      } else {
        out.push_back(c);
        i++;
      }
    } else {
      out.push_back(c);
      i++;
    }
  }
  return out;
}

base::Status Conn::Send(std::string_view sql, const Args& args, bool single_row) {
  if (busy_) return base::Fail("conn busy: another statement is still running");
  int ok;
  // A statement without arguments whose rows nobody reads goes as one simple query, which
  // may hold several statements: a transaction's settings take one round trip.
  if (config_.simple_protocol || (args.empty() && !single_row)) {
    auto text = InterpolateArgs(pg_, sql, args);
    if (!text) return base::Fail(text.error());
    ok = PQsendQuery(pg_, text->c_str());
  } else {
    std::string text(sql);
    std::vector<const char*> values;
    values.reserve(args.size());
    for (const Arg& a : args) values.push_back(a.value() ? a.value()->c_str() : nullptr);
    // Arguments go as text and the server infers their types; results come back binary.
    ok = PQsendQueryParams(pg_, text.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 1);
  }
  if (!ok) return base::Fail(Lost());
  busy_ = true;
  if (single_row && !PQsetSingleRowMode(pg_)) {
    broken_ = true;
    return base::Fail("cannot stream the rows of this statement");
  }
  return base::Ok();
}

base::Status Conn::AwaitInput(const Context& ctx) {
  if (auto st = Wait(ctx, false); !st) {
    // Ask the server to stop; the connection is not reused either way.
    CancelBounded(pg_);
    broken_ = true;
    busy_ = false;
    return st;
  }
  return ReadInput();
}

base::Status Conn::ReadInput() {
  if (PQconsumeInput(pg_)) return base::Ok();
  return base::Fail(Lost());
}

base::Error Conn::Unexpected(const PGresult* res, std::string_view when) {
  broken_ = true;
  busy_ = false;
  return base::Error(fmt::format("pgdb: unexpected {} {}", Answer(res), when));
}

base::Error Conn::Lost() {
  broken_ = true;
  busy_ = false;
  return ConnError("");
}

base::Result<ResultPtr> Conn::NextResult(const Context& ctx) {
  while (PQisBusy(pg_)) {
    if (auto st = AwaitInput(ctx); !st) return base::Fail(st.error());
  }
  ResultPtr res(PQgetResult(pg_));
  if (!res) {
    busy_ = false;
    if (PQstatus(pg_) != CONNECTION_OK) broken_ = true;
  } else if (PQresultStatus(res.get()) == PGRES_FATAL_ERROR && PQstatus(pg_) != CONNECTION_OK) {
    broken_ = true;
  }
  return res;
}

int Conn::ServerVersion() const { return PQserverVersion(pg_); }

base::Result<std::vector<Conn::Column>> Conn::Describe(const Context& ctx, std::string_view sql,
                                                       int nargs, std::string_view setup) {
  if (busy_) return base::Fail("conn busy: another statement is still running");
  const std::string text(sql);
  const std::string setup_text(setup);
  // The setup, the statement and the request for its description go out together and are
  // answered in one round trip: the setup's result, the preparation's, the description (or
  // PGRES_PIPELINE_ABORTED after a failure), each followed by a null, then
  // PGRES_PIPELINE_SYNC.
  const int statements = setup.empty() ? 2 : 3;
  if (!PQenterPipelineMode(pg_)) return base::Fail(ConnError(""));
  if ((!setup.empty() &&
       !PQsendQueryParams(pg_, setup_text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) ||
      !PQsendPrepare(pg_, "", text.c_str(), nargs, nullptr) || !PQsendDescribePrepared(pg_, "") ||
      !PQpipelineSync(pg_)) {
    return base::Fail(Lost());
  }
  busy_ = true;
  ResultPtr description;
  std::optional<base::Error> first;
  int answered = 0;  // statements whose results have ended
  while (true) {
    while (PQisBusy(pg_)) {
      if (auto st = AwaitInput(ctx); !st) return base::Fail(st.error());
    }
    ResultPtr res(PQgetResult(pg_));
    if (!res) {
      if (++answered > statements || PQstatus(pg_) != CONNECTION_OK) return base::Fail(Lost());
      continue;
    }
    const ExecStatusType status = PQresultStatus(res.get());
    if (status == PGRES_PIPELINE_SYNC) break;
    // Nothing but completions, failures and the skipped steps after one answer these
    // requests; anything else (a COPY's start, whose result would repeat forever) ends here.
    if (status != PGRES_COMMAND_OK && status != PGRES_FATAL_ERROR &&
        status != PGRES_PIPELINE_ABORTED) {
      return base::Fail(Unexpected(res.get(), "to the describe step"));
    }
    if (status == PGRES_FATAL_ERROR && !first) {
      first = FailedResult(res.get(), PQstatus(pg_) != CONNECTION_OK);
    } else if (status == PGRES_COMMAND_OK && answered == statements - 1) {
      description = std::move(res);
    }
  }
  busy_ = false;
  if (!PQexitPipelineMode(pg_)) return base::Fail(Lost());
  if (first) return base::Fail(*first);
  if (!description) return base::Fail("the server described no statement");
  std::vector<Column> columns(PQnfields(description.get()));
  for (size_t c = 0; c < columns.size(); c++) {
    columns[c].name = PQfname(description.get(), static_cast<int>(c));
    columns[c].type = PQftype(description.get(), static_cast<int>(c));
  }
  return columns;
}

base::Status Conn::SendCopyOut(std::string_view sql, const Args& args) {
  if (busy_) return base::Fail("conn busy: another statement is still running");
  auto text = InterpolateArgs(pg_, sql, args);
  if (!text) return base::Fail(text.error());
  const std::string copy = fmt::format("COPY ({}) TO STDOUT (FORMAT binary)", *text);
  // The extended protocol runs exactly one statement.
  if (!PQsendQueryParams(pg_, copy.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1)) {
    return base::Fail(Lost());
  }
  busy_ = true;
  return base::Ok();
}

base::Result<std::optional<std::string_view>> Conn::NextCopyData(const Context& ctx) {
  if (copy_data_ != nullptr) {
    PQfreemem(copy_data_);
    copy_data_ = nullptr;
  }
  // While rows stream in, the socket mostly holds more when the buffered ones run out: it is
  // read once without waiting, and waited on only if that read did not complete a row. This
  // saves a poll per read; cancellation and the deadline are still checked before each read.
  bool read_without_wait = false;
  while (true) {
    int n = PQgetCopyData(pg_, &copy_data_, 1);
    if (n > 0) return std::optional<std::string_view>(std::string_view(copy_data_, n));
    if (n == -1) return std::optional<std::string_view>();
    if (n == -2) return base::Fail(Lost());
    if (!read_without_wait && !ctx.Cancelled() && !Expired(ctx, Clock::now())) {
      read_without_wait = true;
      if (auto st = ReadInput(); !st) return base::Fail(st.error());
      continue;
    }
    if (auto st = AwaitInput(ctx); !st) return base::Fail(st.error());
  }
}

std::string Conn::ResultError(const PGresult* res) {
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  const char* code = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  if (primary == nullptr) {
    std::string msg = base::EscapeControls(CleanMessage(PQresultErrorMessage(res), {}));
    return msg.empty() ? "statement failed" : msg;
  }
  std::string out = fmt::format("{}: {}", severity ? severity : "ERROR", primary);
  if (code != nullptr) out += fmt::format(" (SQLSTATE {})", code);
  return base::EscapeControls(CleanMessage(out, {}));
}

base::Status Conn::Drain(const Context& ctx) {
  std::optional<base::Error> first;
  while (busy_) {
    auto res = NextResult(ctx);
    if (!res) return base::Fail(res.error());
    if (!*res) break;
    ExecStatusType st = PQresultStatus(res->get());
    if (st == PGRES_FATAL_ERROR && !first) {
      first = FailedResult(res->get(), broken_);
    } else if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
      broken_ = true;
      return base::Fail("COPY statements are not supported");
    }
  }
  if (first) return base::Fail(*first);
  return base::Ok();
}

base::Result<std::string> Conn::Exec(const Context& ctx, std::string_view sql, const Args& args) {
  auto st = Send(sql, args, false);
  if (!st) return base::Fail(st.error());
  std::string tag;
  std::optional<base::Error> first;
  while (true) {
    auto res = NextResult(ctx);
    if (!res) return base::Fail(res.error());
    if (!*res) break;
    ExecStatusType s = PQresultStatus(res->get());
    if (s == PGRES_FATAL_ERROR) {
      if (!first) first = FailedResult(res->get(), broken_);
    } else if (s == PGRES_COPY_IN || s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH) {
      broken_ = true;
      return base::Fail("COPY statements are not supported");
    } else {
      tag = PQcmdStatus(res->get());
    }
  }
  if (first) return base::Fail(*first);
  return tag;
}

void AddKeepaliveDefaults(ConnConfig& config) {
  for (const auto& [key, value] : kKeepalives) {
    if (std::find(config.keywords.begin(), config.keywords.end(), key) != config.keywords.end()) {
      continue;
    }
    config.keywords.emplace_back(key);
    config.values.emplace_back(value);
  }
}

base::Status Conn::Ping(const Context& ctx) {
  auto tag = Exec(ctx, "", {});
  if (!tag) return base::Fail(tag.error());
  return base::Ok();
}

bool Conn::Reusable() const {
  return !broken_ && !busy_ && PQstatus(pg_) == CONNECTION_OK &&
         PQtransactionStatus(pg_) == PQTRANS_IDLE;
}

}  // namespace av::pgdb
