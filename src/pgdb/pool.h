// The connection pool: opens the platform's database for one data plane and hands out
// connections to the statements run through the DB handle.
#ifndef AUDIT_VERIFY_PGDB_POOL_H_
#define AUDIT_VERIFY_PGDB_POOL_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "pgdb/conn.h"
#include "pgdb/db.h"

namespace av::pgdb {

// What Open takes. Every field but URL may stay zero or empty, which keeps the pool's
// default: at most max(4, processors) connections, none kept open beyond use, each
// replaced after one hour, the server's own search path, the extended query protocol.
struct Options {
  std::string URL{};            // connection string, URL or key=value form
  int32_t MaxConns = 0;         // largest number of connections; applied when > 0
  int32_t MinConns = 0;         // connections kept open; applied when > 0
  int64_t ConnMaxLifetime = 0;  // nanoseconds after which a connection is replaced; when > 0
  std::string SearchPath{};     // "search_path" of every connection; applied when not empty
  std::string PoolerMode{};     // exactly "transaction": simple query protocol
};

// A pool of connections; a DB. Statements may come from several threads; each takes a
// connection for its duration (a row stream until it is closed).
class Pool final : public DB {
 public:
  ~Pool() override;

  // Closes every idle connection and refuses further statements. Row streams and
  // transactions must be closed first.
  void Close();

  base::Result<std::unique_ptr<Tx>> Begin(const Context& ctx) override;
  base::Result<std::string> Exec(const Context& ctx, std::string_view sql,
                                 const Args& args = {}) override;
  base::Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view sql,
                                            const Args& args = {}) override;
  std::unique_ptr<Row> QueryRow(const Context& ctx, std::string_view sql,
                                const Args& args = {}) override;

  // Pings the database through a connection of the pool.
  base::Status Ping(const Context& ctx);

  // The settings in force, for inspection.
  int32_t max_conns() const { return max_conns_; }
  int32_t min_conns() const { return min_conns_; }
  int64_t conn_max_lifetime() const { return max_lifetime_ns_; }
  bool simple_protocol() const { return config_.simple_protocol; }

  // A connection: an idle one younger than the lifetime, else a new one when the pool has
  // room, else the next one released.
  base::Result<std::unique_ptr<Conn>> Acquire(const Context& ctx);

  // Returns a connection; one that cannot serve again, or has outlived its lifetime, is
  // closed instead.
  void Release(std::unique_ptr<Conn> conn);

 private:
  friend base::Result<std::unique_ptr<Pool>> Open(const Context& ctx, const Options& options);
  Pool() = default;
  bool Expired(const Conn& c) const;

  ConnConfig config_;
  int32_t max_conns_ = 0;
  int32_t min_conns_ = 0;
  int64_t max_lifetime_ns_ = 0;

  std::mutex mu_;
  std::condition_variable released_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int32_t open_ = 0;  // connections in use or idle
  bool closed_ = false;
};

// How long Open waits for the first connection and its ping: the connection string's
// connect_timeout when it is a positive whole number of seconds, else 5 seconds. `parsed` is
// the client's parse of the connection string (PQconninfoParse); never fails.
std::chrono::seconds FirstConnectBound(const PQconninfoOption* parsed);

// Builds, opens and pings a pool. Every connection starts with client_encoding UTF8, which
// replaces any the URL or the environment gives. Fails with "pgdb: parse: " + the parser's
// reason when the URL does not parse, "pgdb: connect: " + the reason when the pool cannot be
// made from the settings, and the client's error wrapped as "pgdb: ping: " + its text when
// the first connection and ping do not succeed within 5 seconds, or within the URL's
// connect_timeout when it gives a positive one (or by ctx's deadline, if earlier). A server
// that did not answer in time is named: " (host H port P did not answer within Ns)" follows
// the text. A failed Open leaves nothing open. No error shows the user or the password.
base::Result<std::unique_ptr<Pool>> Open(const Context& ctx, const Options& options);

}  // namespace av::pgdb

#endif  // AUDIT_VERIFY_PGDB_POOL_H_
