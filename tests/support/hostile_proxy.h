// A proxy between a client and the test PostgreSQL server that rewrites the server's
// replies as a scenario says: it frames the server's protocol messages and injects, replaces,
// cuts or withholds them at the moment a rule names, for tests of how the client meets a
// broken or hostile server.
#ifndef AUDIT_VERIFY_TESTS_SUPPORT_HOSTILE_PROXY_H_
#define AUDIT_VERIFY_TESTS_SUPPORT_HOSTILE_PROXY_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace av::testing_support {

// What a rule does to the server message it matches.
enum class ProxyAction {
  kInjectAfter,  // forwards the message, then the rule's message
  kReplace,      // forwards the rule's message in its place
  kGoSilent,     // forwards nothing more to this client; both connections stay open
  kCloseMidway,  // forwards the first half of the message, then closes both connections
};

// One rewrite. It matches the server messages of type `type` whose body contains
// `contains`, counted over every connection of the proxy, and acts on the `occurrence`-th.
struct ProxyRule {
  char type = 0;
  std::string contains;
  int occurrence = 1;
  ProxyAction action = ProxyAction::kInjectAfter;
  std::string message;  // a whole framed message (see ServerMessage)
  // When not negative, the index of a rule that must act first: the matched message waits
  // for it (10 seconds at most), so that one connection's fault follows another's.
  int after = -1;
};

// What a proxy does besides relaying.
struct ProxyScenario {
  std::vector<ProxyRule> rules;
  bool swallow_cancels = false;  // cancel requests are taken and never answered
};

// One framed protocol message: `type`, the length of what follows (itself included) as a
// 32-bit big-endian number, then `body`.
std::string ServerMessage(char type, std::string_view body);

class HostileProxy {
 public:
  // Starts a proxy in front of the test server (ServerURL), listening on a Unix socket in a
  // temporary directory, or on TCP 127.0.0.1 at a free port when `tcp`. Throws on failure.
  explicit HostileProxy(ProxyScenario scenario, bool tcp = false);
  // Stops the proxy and closes every connection it holds.
  ~HostileProxy();
  HostileProxy(const HostileProxy&) = delete;
  HostileProxy& operator=(const HostileProxy&) = delete;

  // The connection string of the database that `direct_url` (a URL of the test server)
  // names, reached through this proxy.
  std::string Through(const std::string& direct_url) const;

  // The TCP port listened on (0 on a Unix socket).
  int port() const { return port_; }

  // The number of cancel requests received so far.
  int cancels() const { return cancels_.load(); }

 private:
  struct Shared;
  void Accept();
  void Serve(int client);

  ProxyScenario scenario_;
  std::string target_;  // the server's socket path
  std::string dir_;     // the Unix socket's directory
  int port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to on stop; every wait polls its read end
  std::atomic<int> cancels_{0};
  std::unique_ptr<Shared> shared_;
  std::thread acceptor_;
};

}  // namespace av::testing_support

#endif  // AUDIT_VERIFY_TESTS_SUPPORT_HOSTILE_PROXY_H_
