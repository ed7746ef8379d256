// The pgdb layer against a server whose replies a proxy rewrites: every reply the protocol
// does not allow ends the statement with an error, in bounded time.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pgdb/pool.h"
#include "support/hostile_proxy.h"
#include "support/pg.h"

namespace av::pgdb {
namespace {

using testing_support::HostileProxy;
using testing_support::ProxyAction;
using testing_support::ProxyRule;
using testing_support::ProxyScenario;
using testing_support::ServerMessage;
using Clock = std::chrono::steady_clock;

const std::string& HostileDB() {
  static const std::string url = testing_support::CreateDatabase("pgdb_hostile");
  return url;
}

// A COPY's start as the server announces it (`type` 'H' out, 'G' in): binary, two fields.
std::string CopyStart(char type) { return ServerMessage(type, std::string("\1\0\2\0\1\0\1", 7)); }

// Fifty rows, each one COPY data message.
constexpr std::string_view kQuery = "SELECT g, repeat('x', 100) FROM generate_series(1, 50) g";

struct Outcome {
  int rows = 0;
  std::optional<base::Error> error;
  Clock::duration took{};
};

// Reads kQuery as the verifier reads a chain (QueryMany in a transaction) through `proxy`,
// under `ctx`.
Outcome ReadThrough(const HostileProxy& proxy, const Context& ctx,
                    const std::string& pooler_mode = "") {
  Outcome out;
  auto pool =
      Open(Context::Background(), {.URL = proxy.Through(HostileDB()), .PoolerMode = pooler_mode});
  if (!pool) {
    out.error = pool.error().Wrap("open");
    return out;
  }
  const auto start = Clock::now();
  auto tx = (*pool)->Begin(ctx);
  if (!tx) {
    out.error = tx.error().Wrap("begin");
    return out;
  }
  auto rows = (*tx)->QueryMany(ctx, kQuery);
  if (!rows) {
    out.error = rows.error();
  } else {
    while ((*rows)->Next()) out.rows++;
    if (auto err = (*rows)->Err(); !err) out.error = err.error();
  }
  out.took = Clock::now() - start;
  return out;
}

bool HasControlByte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

TEST(HostileServerTest, EveryReplyOutOfPlaceIsAnError) {
  struct Case {
    std::string name;
    ProxyRule rule;
    std::string pooler_mode;
    std::string error;  // the error's text, or its start when it ends with "*"
  };
  const std::string garbled = ServerMessage('\x07', "junk");
  const Case cases[] = {
      {"CopyOut after the COPY's completion",
       {'C', "COPY ", 1, ProxyAction::kInjectAfter, CopyStart('H')},
       "",
       "pgdb: unexpected CopyOut response after the COPY ended"},
      {"CopyIn after the COPY's completion",
       {'C', "COPY ", 1, ProxyAction::kInjectAfter, CopyStart('G')},
       "",
       "pgdb: unexpected CopyIn response after the COPY ended"},
      {"CopyOut answering the describe step",
       {'t', "", 1, ProxyAction::kReplace, CopyStart('H')},
       "",
       "pgdb: unexpected CopyOut response to the describe step"},
      {"CopyIn answering the COPY",
       {'H', "", 1, ProxyAction::kReplace, CopyStart('G')},
       "",
       "pgdb: unexpected CopyIn response to the COPY"},
      {"CopyOut after a row-by-row query's completion",
       {'C', "SELECT", 1, ProxyAction::kInjectAfter, CopyStart('H')},
       "transaction",
       "COPY statements are not supported"},
      // The client library's own texts; its control byte is written out.
      {"an unknown message type mid-COPY",
       {'d', "", 2, ProxyAction::kReplace, garbled},
       "",
       "unexpected response from server; first received character was \"\\a\""},
      {"a message shorter than its own length mid-COPY",
       {'d', "", 2, ProxyAction::kReplace, std::string("d\0\0\0\1", 5)},
       "",
       "lost synchronization with server: got message type \"d\", length 1"},
      {"the connection closed mid-row",
       {'d', "", 2, ProxyAction::kCloseMidway, ""},
       "",
       "server closed the connection unexpectedly*"},
  };
  for (const Case& c : cases) {
    HostileProxy proxy(ProxyScenario{.rules = {c.rule}});
    Outcome got = ReadThrough(proxy, Context::Background(), c.pooler_mode);
    ASSERT_TRUE(got.error.has_value()) << c.name << ": read " << got.rows << " rows, no error";
    const std::string text = got.error->text();
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 1)))
          << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.error) << c.name;
    }
    EXPECT_FALSE(text.empty()) << c.name;
    EXPECT_FALSE(HasControlByte(text)) << c.name << ": " << text;
    EXPECT_LT(got.took, std::chrono::seconds(5)) << c.name;
  }
}

TEST(HostileServerTest, SilentServerMidCopyEndsAtTheDeadlineOrCancel) {
  // The server stops sending after the first row and never answers the cancel request: a
  // deadline or a cancellation still ends the stream, the cancel request abandoned after a
  // few seconds.
  for (bool by_deadline : {true, false}) {
    SCOPED_TRACE(by_deadline ? "deadline" : "cancel");
    HostileProxy proxy(ProxyScenario{.rules = {{'d', "", 2, ProxyAction::kGoSilent, ""}},
                                     .swallow_cancels = true});
    Context ctx = by_deadline ? Context::Background().WithTimeout(std::chrono::seconds(1))
                              : Context::Background().WithCancel();
    std::thread canceller;
    if (!by_deadline) {
      canceller = std::thread([ctx] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ctx.Cancel();
      });
    }
    Outcome got = ReadThrough(proxy, ctx);
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(got.rows, 1);
    ASSERT_TRUE(got.error.has_value());
    EXPECT_TRUE(got.error->Is(by_deadline ? kDeadlineExceeded : kCanceled)) << got.error->text();
    EXPECT_EQ(proxy.cancels(), 1);
    EXPECT_GE(got.took, std::chrono::seconds(1));
    EXPECT_LT(got.took, std::chrono::seconds(6));
  }
}

// The option `name` at `level` of socket `fd`.
int SocketOption(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  EXPECT_EQ(getsockopt(fd, level, name, &v, &len), 0);
  return v;
}

// The one socket of this process connected to 127.0.0.1:`port`, or -1.
int SocketTo(int port) {
  int found = -1;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = readdir(dir)) {
    const int fd = atoi(e->d_name);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (e->d_name[0] == '.' || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
      continue;
    }
    if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      EXPECT_EQ(found, -1) << "two connections to the proxy";
      found = fd;
    }
  }
  closedir(dir);
  return found;
}

TEST(KeepaliveTest, OnByDefaultAndTheURLsOwnSettingsWin) {
  HostileProxy proxy(ProxyScenario{}, /*tcp=*/true);
  struct Case {
    std::string params;
    int keepalive, idle, interval, count;
  } cases[] = {
      {"", 1, 30, 10, 3},
      {"&keepalives_idle=7&keepalives_count=5", 1, 7, 10, 5},
      {"&keepalives=0", 0, -1, -1, -1},
  };
  for (const Case& c : cases) {
    auto pool =
        Open(Context::Background(), {.URL = proxy.Through(HostileDB()) + c.params, .MaxConns = 1});
    ASSERT_TRUE(pool.has_value()) << pool.error().text();
    auto conn = (*pool)->Acquire(Context::Background());
    ASSERT_TRUE(conn.has_value()) << conn.error().text();
    const int fd = SocketTo(proxy.port());
    ASSERT_GE(fd, 0) << c.params;
    EXPECT_EQ(SocketOption(fd, SOL_SOCKET, SO_KEEPALIVE), c.keepalive) << c.params;
    if (c.keepalive == 1) {
      EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), c.idle) << c.params;
      EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), c.interval) << c.params;
      EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPCNT), c.count) << c.params;
    }
    (*pool)->Release(std::move(*conn));
    (*pool)->Close();
  }
}

}  // namespace
}  // namespace av::pgdb
