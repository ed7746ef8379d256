/*
 * Relays PostgreSQL connections from a listening socket to the test server's Unix socket and
 * rewrites the server's replies by the scenario's rules. The constructor binds the listener and
 * starts Accept on its own thread, and Accept starts one Serve thread per client. Serve passes the
 * untyped packets sent before start-up one at a time, then relays client bytes unparsed, while
 * server bytes are cut into typed messages and matched against the rules. Rule counts, acted
 * flags, open sockets and threads live in Shared under one mutex, so rules count across every
 * connection. The destructor wakes every poll through the pipe, shuts the sockets down and joins
 * all threads.
 */
#include "support/hostile_proxy.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "support/pg.h"
#include "support/run.h"

namespace av::testing_support {
namespace {

// The codes of the untyped packets a client may send before its start-up message.
constexpr uint32_t kCancelRequest = 80877102;
constexpr uint32_t kSSLRequest = 80877103;
constexpr uint32_t kGSSENCRequest = 80877104;

// Bytes 00 00 00 08 give 8; the unsigned char casts keep a byte above 0x7F from sign-extending
// into the high bits.
uint32_t BigEndian32(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[3]));
}

// Writes all of `data`; false when the peer is gone.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send of zero bytes counts as failure too, so the loop cannot spin without progress.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The connection parameters of `url` that are set, by keyword.
std::map<std::string, std::string> Params(const std::string& url) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(url.c_str(), &err);
  if (opts == nullptr) {
    std::string msg = err != nullptr ? err : "out of memory";
    PQfreemem(err);
    throw std::runtime_error("parse " + url + ": " + msg);
  }
  std::map<std::string, std::string> out;
  // The parsed array lists every keyword libpq knows and ends with a null keyword; unset keywords
  // have a null val and are left out.
  for (PQconninfoOption* o = opts; o->keyword != nullptr; o++) {
    if (o->val != nullptr) out[o->keyword] = o->val;
  }
  PQconninfoFree(opts);
  return out;
}

// `value` as a quoted value of the key=value connection string form.
std::string QuoteParam(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    // Quote and backslash are escaped with a backslash, so it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

}  // namespace

// What the connections of one proxy share: the rules' counts, and every open socket so that
// stopping can end a thread blocked on one.
struct HostileProxy::Shared {
  std::mutex mu;
  std::condition_variable acted_cv;
  // One count per rule, indexed like scenario_.rules: the matching messages seen so far on all
  // connections.
  std::vector<int> counts;
  // Per rule, whether it has acted; read by rules whose after names it.
  std::vector<bool> acted;
  bool stopping = false;
  // Sockets still open, so the destructor can shut down one a Serve thread is blocked on.
  std::set<int> fds;
  std::vector<std::thread> threads;

  void Add(int fd) {
    std::lock_guard lock(mu);
    fds.insert(fd);
  }
  void Close(int fd) {
    // Serve may end before it ever opened a server socket, leaving -1.
    if (fd < 0) return;
    std::lock_guard lock(mu);
    // Erased and closed under the lock, so the destructor's shutdown loop never meets a number
    // already closed and possibly reused for another socket.
    fds.erase(fd);
    close(fd);
  }
};

std::string ServerMessage(char type, std::string_view body) {
  const uint32_t n = static_cast<uint32_t>(body.size() + 4);
  std::string out(1, type);
  // The length counts its own four bytes, high byte first: body "abc" gives the type, 00 00 00 07,
  // then "abc".
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  out.append(body);
  return out;
}

HostileProxy::HostileProxy(ProxyScenario scenario, bool tcp)
    : scenario_(std::move(scenario)), shared_(std::make_unique<Shared>()) {
  shared_->counts.assign(scenario_.rules.size(), 0);
  shared_->acted.assign(scenario_.rules.size(), false);
  auto server = Params(ServerURL());
  // The server URL's host is taken as the directory of its Unix socket, named .s.PGSQL.<port>;
  // 5432 when no port is set.
  target_ = server["host"] + "/.s.PGSQL." + (server.count("port") ? server["port"] : "5432");
  if (pipe(wake_) != 0) throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  if (tcp) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the kernel for a free one, which getsockname then reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("bind: " + std::string(strerror(errno)));
    }
    port_ = ntohs(addr.sin_port);
  } else {
    dir_ = TempDir();
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Named for port 5432 so that a client given host=dir and port=5432 (as Through writes) finds
    // it.
    std::string path = dir_ + "/.s.PGSQL.5432";
    if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("bind " + path + ": " + std::string(strerror(errno)));
    }
  }
  if (listen(listener_, 64) != 0)
    throw std::runtime_error("listen: " + std::string(strerror(errno)));
  // The acceptor starts last, once every member it reads is set.
  acceptor_ = std::thread([this] { Accept(); });
}

HostileProxy::~HostileProxy() {
  (void)!write(wake_[1], "x", 1);
  // Joined first so no thread is appended to threads while they are being joined.
  acceptor_.join();
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopping = true;
    // shutdown rather than close: blocked reads return and each Serve thread closes its own
    // sockets.
    for (int fd : shared_->fds) shutdown(fd, SHUT_RDWR);
  }
  // Releases any Serve thread waiting for another rule to act; the wait's predicate sees stopping.
  shared_->acted_cv.notify_all();
  for (std::thread& t : shared_->threads) t.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string HostileProxy::Through(const std::string& direct_url) const {
  auto params = Params(direct_url);
  const std::string name = params["dbname"];
  params.erase("dbname");
  // Every other parameter (user, password and so on) is kept; dbname goes to DatabaseURL, which
  // puts it in the URL's path.
  params["host"] = port_ != 0 ? "127.0.0.1" : dir_;
  params["port"] = port_ != 0 ? std::to_string(port_) : "5432";
  std::string conninfo;
  for (const auto& [key, value] : params) conninfo += key + "=" + QuoteParam(value) + " ";
  return DatabaseURL(conninfo, name);
}

void HostileProxy::Accept() {
  for (;;) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listener, so a stop is honoured even while a client is waiting.
    if (fds[0].revents != 0) return;
    int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    // Registered before its thread exists, so the destructor can shut it down even before Serve
    // runs.
    shared_->Add(client);
    std::lock_guard lock(shared_->mu);
    shared_->threads.emplace_back([this, client] { Serve(client); });
  }
}

void HostileProxy::Serve(int client) {
  int server = -1;
  std::string from_client, from_server;
  bool started = false;  // the client's start-up message is through; the rest is relayed
  bool holding = false;  // a swallowed cancel request: the client waits for an answer
  bool silent = false;
  int one_byte_answers = 0;  // SSLRequest and GSSENCRequest are answered by one byte
  char buf[65536];
  for (;;) {
    // poll skips the negative server descriptor, so that row stays idle until the server is
    // connected.
    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0) break;
      // Once a cancel is swallowed, client bytes are dropped and nothing is answered; the client
      // waits until it closes or the proxy stops.
      if (holding) continue;
      from_client.append(buf, static_cast<size_t>(n));
      // The untyped packets before the start-up message: a cancel request, or a request
      // for encryption whose one-byte answer comes before any typed message.
      bool failed = false;
      // Each untyped packet is a four-byte length, itself included, then a four-byte code: an
      // SSLRequest is 8 bytes, length 8, code 80877103. A partial packet waits for the next read.
      while (!started && !holding && from_client.size() >= 8) {
        const uint32_t len = BigEndian32(from_client.data());
        if (from_client.size() < len) break;
        const uint32_t code = BigEndian32(from_client.data() + 4);
        // Counted whether swallowed or forwarded; a forwarded cancel sets started like a start-up
        // message.
        if (code == kCancelRequest) {
          cancels_++;
          if (scenario_.swallow_cancels) {
            holding = true;
            from_client.clear();
            break;
          }
        }
        // The server is reached only on the first complete packet that is not swallowed, so a
        // swallowed cancel never touches it.
        if (server < 0) {
          server = socket(AF_UNIX, SOCK_STREAM, 0);
          shared_->Add(server);
          sockaddr_un addr{};
          addr.sun_family = AF_UNIX;
          std::memcpy(addr.sun_path, target_.c_str(), target_.size() + 1);
          if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            failed = true;
            break;
          }
        }
        // The server answers these with one untyped byte, which the server side must pass on
        // unframed.
        if (code == kSSLRequest || code == kGSSENCRequest) {
          one_byte_answers++;
        } else {
          started = true;
        }
        if (!SendAll(server, std::string_view(from_client).substr(0, len))) failed = true;
        from_client.erase(0, len);
      }
      if (failed) break;
      // From start-up on, client bytes are forwarded unparsed; client messages are never
      // rewritten.
      if (started && !from_client.empty()) {
        if (!SendAll(server, from_client)) break;
        from_client.clear();
      }
    }
    if (server >= 0 && fds[2].revents != 0) {
      ssize_t n = read(server, buf, sizeof buf);
      if (n <= 0) break;
      // After kGoSilent replies are still read, so the server never stalls on a full socket, but
      // the client gets nothing.
      if (silent) continue;
      from_server.append(buf, static_cast<size_t>(n));
      std::string out;
      bool close_now = false;
      while (!silent && !close_now) {
        // Pending one-byte answers come before any typed message, so they are taken first.
        if (one_byte_answers > 0 && !from_server.empty()) {
          out.push_back(from_server[0]);
          from_server.erase(0, 1);
          one_byte_answers--;
          continue;
        }
        if (from_server.size() < 5) break;
        // The length excludes the type byte: a 'Z' message with length 5 is 6 bytes.
        const size_t total = 1 + size_t{BigEndian32(from_server.data() + 1)};
        if (from_server.size() < total) break;
        const std::string message = from_server.substr(0, total);
        from_server.erase(0, total);
        // Every rule counts the messages it matches; the first whose count is reached acts.
        const ProxyRule* fired = nullptr;
        {
          std::unique_lock lock(shared_->mu);
          size_t index = 0;
          for (size_t i = 0; i < scenario_.rules.size(); i++) {
            const ProxyRule& r = scenario_.rules[i];
            // contains is searched after the 5-byte header; an empty contains matches any body of
            // the type.
            if (message[0] != r.type ||
                std::string_view(message).substr(5).find(r.contains) == std::string_view::npos) {
              continue;
            }
            // Every matching rule is counted even after an earlier one fired; because the test is
            // ==, each rule fires at most once, on exactly its occurrence-th match.
            if (++shared_->counts[i] == r.occurrence && fired == nullptr) {
              fired = &r;
              index = i;
            }
          }
          if (fired != nullptr && fired->after >= 0) {
            // The mutex is released while waiting; after 10 seconds the rule acts anyway.
            shared_->acted_cv.wait_for(lock, std::chrono::seconds(10), [&] {
              return shared_->stopping || shared_->acted[static_cast<size_t>(fired->after)];
            });
          }
          if (fired != nullptr) shared_->acted[index] = true;
        }
        // Notified after the lock is released, so woken threads can take it at once.
        if (fired != nullptr) shared_->acted_cv.notify_all();
        if (fired == nullptr) {
          out += message;
          continue;
        }
        switch (fired->action) {
          case ProxyAction::kInjectAfter: out += message + fired->message; break;
          case ProxyAction::kReplace: out += fired->message; break;
          // The matched message is dropped; what out already holds is still sent.
          case ProxyAction::kGoSilent: silent = true; break;
          case ProxyAction::kCloseMidway:
            // A 10-byte message sends its first 5 bytes.
            out += message.substr(0, message.size() / 2);
            close_now = true;
            break;
        }
      }
      // With close_now the partial message goes out, then both sockets close below.
      if (!SendAll(client, out) || close_now) break;
    }
  }
  // Closed through Shared so the destructor's set stays accurate.
  shared_->Close(server);
  shared_->Close(client);
}

}  // namespace av::testing_support
