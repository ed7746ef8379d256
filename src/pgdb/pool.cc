#include "pgdb/pool.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "pgdb/conn_rows.h"
#include "pgdb/copy_stream.h"
#include "pgdb/scrub.h"

namespace av::pgdb {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kDefaultMaxLifetimeNs = 3600LL * 1000000000;
constexpr auto kPingTimeout = std::chrono::seconds(5);

// A run-time parameter as one "-c name=value" switch of the "options" connection parameter,
// with blanks and backslashes in the value escaped as that parameter requires.
std::string OptionSwitch(std::string_view name, std::string_view value) {
  std::string out = fmt::format("-c {}=", name);
  for (char c : value) {
    if (c == ' ' || c == '\\' || c == '\t') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Where a connection string points, as the client's parser read it: for naming the server
// in the error of a first connection that did not answer.
struct Target {
  std::string host, hostaddr, port;

  // "host H port P", the variables the client falls back on filled in; never the user or
  // the password.
  std::string String() const {
    auto env_or = [](const char* name, std::string_view fallback) {
      const char* v = std::getenv(name);
      return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
    };
    std::string h = !host.empty()       ? host
                    : !hostaddr.empty() ? hostaddr
                                        : env_or("PGHOST", "the local socket");
    std::string p = !port.empty() ? port : env_or("PGPORT", "5432");
    return fmt::format("host {} port {}", h, p);
  }
};

class PoolTx final : public Tx {
 public:
  PoolTx(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
  ~PoolTx() override {
    // A transaction neither committed nor rolled back ends with its connection, so that
    // nothing of it can be committed later.
    if (conn_) {
      conn_->MarkBroken();
      pool_->Release(std::move(conn_));
    }
  }

  base::Result<std::string> Exec(const Context& ctx, std::string_view sql,
                                 const Args& args) override {
    if (!conn_) return base::Fail("tx is closed");
    return conn_->Exec(ctx, sql, args);
  }
  base::Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view sql,
                                            const Args& args) override {
    if (!conn_) return base::Fail("tx is closed");
    auto rows = ConnRows::Start(ctx, conn_.get(), nullptr, nullptr, sql, args);
    if (!rows) return base::Fail(rows.error());
    return std::unique_ptr<Rows>(std::move(*rows));
  }
  base::Result<std::unique_ptr<Rows>> QueryMany(const Context& ctx, std::string_view sql,
                                                const Args& args) override {
    // With the simple protocol (a transaction-mode pooler's setting) statements are never
    // prepared, so there is nothing to describe the query with: rows come one by one.
    if (pool_->simple_protocol()) return Query(ctx, sql, args);
    if (!conn_) return base::Fail("tx is closed");
    auto rows = CopyRows::Start(ctx, conn_.get(), sql, args);
    if (!rows) return base::Fail(rows.error());
    return std::unique_ptr<Rows>(std::move(*rows));
  }
  std::unique_ptr<Row> QueryRow(const Context& ctx, std::string_view sql,
                                const Args& args) override {
    if (!conn_) return std::make_unique<FirstRow>(base::Error("tx is closed"));
    return QueryFirstRow(ctx, conn_.get(), nullptr, nullptr, sql, args);
  }
  base::Status Commit(const Context& ctx) override { return End(ctx, "COMMIT"); }
  base::Status Rollback(const Context& ctx) override { return End(ctx, "ROLLBACK"); }

 private:
  base::Status End(const Context& ctx, std::string_view statement) {
    if (!conn_) return base::Fail("tx is closed");
    auto tag = conn_->Exec(ctx, statement, {});
    pool_->Release(std::move(conn_));
    if (!tag) return base::Fail(tag.error());
    // The server answers COMMIT of a failed transaction with ROLLBACK.
    if (statement == "COMMIT" && *tag == "ROLLBACK")
      return base::Fail("commit unexpectedly resulted in rollback");
    return base::Ok();
  }

  Pool* pool_;
  std::unique_ptr<Conn> conn_;
};

}  // namespace

Pool::~Pool() { Close(); }

void Pool::Close() {
  std::vector<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle.swap(idle_);
    open_ -= static_cast<int32_t>(idle.size());
  }
  released_.notify_all();
}

bool Pool::Expired(const Conn& c) const {
  return Clock::now() - c.created() >= std::chrono::nanoseconds(max_lifetime_ns_);
}

base::Result<std::unique_ptr<Conn>> Pool::Acquire(const Context& ctx) {
  {
    std::unique_lock lock(mu_);
    for (;;) {
      if (closed_) return base::Fail("closed pool");
      while (!idle_.empty()) {
        std::unique_ptr<Conn> c = std::move(idle_.back());
        idle_.pop_back();
        if (c->Reusable() && !Expired(*c)) return c;
        open_--;  // closed as it goes out of scope
      }
      if (open_ < max_conns_) break;
      if (ctx.deadline) {
        if (released_.wait_until(lock, *ctx.deadline) == std::cv_status::timeout) {
          return base::Fail(base::Error::WithKind(
              fmt::format("acquire connection: {}", kDeadlineExceeded.text), kDeadlineExceeded));
        }
      } else {
        released_.wait(lock);
      }
    }
    open_++;
  }
  auto conn = Conn::Connect(config_, ctx);
  if (!conn) {
    {
      std::lock_guard lock(mu_);
      open_--;
    }
    released_.notify_one();
    return base::Fail(conn.error());
  }
  return conn;
}

void Pool::Release(std::unique_ptr<Conn> conn) {
  if (!conn) return;
  std::unique_ptr<Conn> drop;
  {
    std::lock_guard lock(mu_);
    if (closed_ || !conn->Reusable() || Expired(*conn)) {
      drop = std::move(conn);
      open_--;
    } else {
      idle_.push_back(std::move(conn));
    }
  }
  released_.notify_one();
}

base::Result<std::unique_ptr<Tx>> Pool::Begin(const Context& ctx) {
  auto conn = Acquire(ctx);
  if (!conn) return base::Fail(conn.error());
  auto tag = (*conn)->Exec(ctx, "BEGIN", {});
  if (!tag) {
    Release(std::move(*conn));
    return base::Fail(tag.error());
  }
  return std::unique_ptr<Tx>(new PoolTx(this, std::move(*conn)));
}

base::Result<std::string> Pool::Exec(const Context& ctx, std::string_view sql, const Args& args) {
  auto conn = Acquire(ctx);
  if (!conn) return base::Fail(conn.error());
  auto tag = (*conn)->Exec(ctx, sql, args);
  Release(std::move(*conn));
  return tag;
}

base::Result<std::unique_ptr<Rows>> Pool::Query(const Context& ctx, std::string_view sql,
                                                const Args& args) {
  auto conn = Acquire(ctx);
  if (!conn) return base::Fail(conn.error());
  Conn* raw = conn->get();
  auto rows = ConnRows::Start(
      ctx, raw, std::move(*conn), [this](std::unique_ptr<Conn> c) { Release(std::move(c)); }, sql,
      args);
  if (!rows) return base::Fail(rows.error());
  return std::unique_ptr<Rows>(std::move(*rows));
}

std::unique_ptr<Row> Pool::QueryRow(const Context& ctx, std::string_view sql, const Args& args) {
  auto conn = Acquire(ctx);
  if (!conn) return std::make_unique<FirstRow>(conn.error());
  Conn* raw = conn->get();
  return QueryFirstRow(
      ctx, raw, std::move(*conn), [this](std::unique_ptr<Conn> c) { Release(std::move(c)); }, sql,
      args);
}

base::Status Pool::Ping(const Context& ctx) {
  auto conn = Acquire(ctx);
  if (!conn) return base::Fail(conn.error());
  auto st = (*conn)->Ping(ctx);
  Release(std::move(*conn));
  return st;
}

std::chrono::seconds FirstConnectBound(const PQconninfoOption* parsed) {
  for (const PQconninfoOption* o = parsed; o->keyword != nullptr; o++) {
    if (o->val == nullptr || std::string_view(o->keyword) != "connect_timeout") continue;
    const std::string_view val = o->val;
    int seconds = 0;
    auto [end, ec] = std::from_chars(val.data(), val.data() + val.size(), seconds);
    if (ec == std::errc() && end == val.data() + val.size() && seconds > 0) {
      return std::chrono::seconds(seconds);
    }
  }
  return kPingTimeout;
}

base::Result<std::unique_ptr<Pool>> Open(const Context& ctx, const Options& options) {
  // A URL whose user information the client would split elsewhere is refused unread.
  if (auto st = CheckUserInfo(options.URL); !st) return base::Fail(st.error().Wrap("pgdb: parse"));
  std::vector<std::string> secrets = SecretsIn(options.URL);

  // The settings: the client's own parser takes both the URL and the key=value form.
  Target target;
  char* parse_err = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(options.URL.c_str(), &parse_err);
  if (parsed == nullptr) {
    std::string msg = parse_err != nullptr ? CleanMessage(parse_err, secrets) : "out of memory";
    if (parse_err != nullptr) PQfreemem(parse_err);
    return base::Fail(fmt::format("pgdb: parse: {}", msg));
  }
  const std::chrono::seconds ping_timeout = FirstConnectBound(parsed);
  std::unique_ptr<Pool> pool(new Pool());
  ConnConfig& config = pool->config_;
  std::string runtime_options;
  for (PQconninfoOption* o = parsed; o->keyword != nullptr; o++) {
    if (o->val == nullptr) continue;
    std::string key = o->keyword, val = o->val;
    if (key == "host") target.host = val;
    if (key == "hostaddr") target.hostaddr = val;
    if (key == "port") target.port = val;
    if (key == "password" && !val.empty()) secrets.push_back(val);
    if (key == "user") AddUserName(secrets, val);
    if (key == "options") {
      runtime_options = val;
      continue;
    }
    // Every text the verifier reads and sends is UTF-8, whatever the URL, PGCLIENTENCODING
    // or a role's default says: set below.
    if (key == "client_encoding") continue;
    config.keywords.push_back(key);
    config.values.push_back(val);
  }
  PQconninfoFree(parsed);
  AddKeepaliveDefaults(config);  // so that a peer gone away ends the run

  // Pool limits; zero keeps the default.
  pool->max_conns_ = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
  pool->min_conns_ = 0;
  pool->max_lifetime_ns_ = kDefaultMaxLifetimeNs;
  if (options.MaxConns > 0) pool->max_conns_ = options.MaxConns;
  if (options.MinConns > 0) pool->min_conns_ = options.MinConns;
  // A minimum above the default maximum raises the maximum; only two explicit settings
  // that contradict each other are refused (below, with the other checks of the options).
  if (options.MaxConns <= 0 && pool->min_conns_ > pool->max_conns_) {
    pool->max_conns_ = pool->min_conns_;
  }
  if (options.ConnMaxLifetime > 0) pool->max_lifetime_ns_ = options.ConnMaxLifetime;

  // The search path travels in every connection's start-up message.
  if (!options.SearchPath.empty()) {
    if (!runtime_options.empty()) runtime_options += ' ';
    runtime_options += OptionSwitch("search_path", options.SearchPath);
  }
  if (!runtime_options.empty()) {
    config.keywords.push_back("options");
    config.values.push_back(runtime_options);
  }

  // The client encoding travels in the start-up message, where a pooler keeps it for the
  // client's session too.
  config.keywords.push_back("client_encoding");
  config.values.push_back("UTF8");

  // Behind a pooler in transaction mode nothing may be prepared on the server.
  config.simple_protocol = options.PoolerMode == "transaction";
  config.secrets = std::move(secrets);

  // The pool itself.
  if (pool->min_conns_ > pool->max_conns_) {
    return base::Fail(fmt::format("pgdb: connect: min_conns ({}) exceeds max_conns ({})",
                                  pool->min_conns_, pool->max_conns_));
  }

  // The first real connection, bounded in time.
  Context ping_ctx = ctx.WithTimeout(ping_timeout);
  if (auto st = pool->Ping(ping_ctx); !st) {
    pool->Close();
    base::Error err = st.error().Wrap("pgdb: ping");
    // A server that did not answer in time is named, with the bound it was given.
    if (err.Is(kDeadlineExceeded)) {
      err = err.Rewrite(fmt::format("{} ({} did not answer within {}s)", err.text(),
                                    target.String(), ping_timeout.count()));
    }
    return base::Fail(std::move(err));
  }
  // Connections the pool keeps open; a failure here is not fatal, the pool opens more on
  // demand.
  std::vector<std::unique_ptr<Conn>> warm;
  for (int32_t i = 0; i < pool->min_conns_; i++) {
    auto conn = pool->Acquire(ping_ctx);
    if (!conn) break;
    warm.push_back(std::move(*conn));
  }
  for (auto& c : warm) pool->Release(std::move(c));
  return pool;
}

}  // namespace av::pgdb
