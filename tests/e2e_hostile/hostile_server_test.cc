// The built program reading the database through a proxy that rewrites the server's replies:
// whatever the server does wrong, the run ends in bounded time with status 2 and one line
// saying what went wrong, never with a verdict.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/audit_seed.h"
#include "support/hostile_proxy.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::HostileProxy;
using testing_support::ProxyAction;
using testing_support::ProxyRule;
using testing_support::ProxyScenario;
using testing_support::RunResult;
using testing_support::ServerMessage;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";

// A database holding the intact standard log, made once.
const std::string& SeededDB() {
  static const std::string url = [] {
    std::string u = testing_support::CreateDatabase("e2e_hostile");
    testing_support::CreateAuditTables(u);
    testing_support::InsertRows(u, "public", testing_support::StandardLog(kMaster));
    return u;
  }();
  return url;
}

// A COPY's start as the server announces it (`type` 'H' out, 'G' in), binary, one field.
std::string CopyStart(char type) { return ServerMessage(type, std::string("\1\0\1\0\1", 5)); }

struct Timed {
  RunResult result;
  Clock::duration took;
};

Timed Verify(const HostileProxy& proxy, std::vector<std::string> args,
             std::map<std::string, std::string> env = {}) {
  const auto start = Clock::now();
  RunResult r = testing_support::RunVerifier(proxy.Through(SeededDB()), kMaster, std::move(args),
                                             std::move(env));
  return {r, Clock::now() - start};
}

TEST(HostileServerRunTest, AnIntactLogVerifiesThroughTheProxyUnchanged) {
  // The proxy relays faithfully when no rule applies, so each failure below is the rule's.
  for (std::string pooler_mode : {"session", "transaction"}) {
    HostileProxy proxy(ProxyScenario{});
    Timed got = Verify(proxy, {}, {{"SORRELBAY_DATABASE_POOLER_MODE", pooler_mode}});
    EXPECT_EQ(got.result.status, 0) << pooler_mode << ": " << got.result.err;
    EXPECT_TRUE(got.result.out.ends_with("chain ok\n")) << got.result.out;
  }
}

TEST(HostileServerRunTest, EveryBrokenReplyEndsTheRunWithStatusTwo) {
  struct Case {
    std::string name;
    ProxyRule rule;
    std::string pooler_mode;
    std::string error;  // text the one line of standard error holds
  };
  const Case cases[] = {
      {"CopyOut after the COPY's completion",
       {'C', "COPY ", 1, ProxyAction::kInjectAfter, CopyStart('H')},
       "session",
       "pgdb: unexpected CopyOut response after the COPY ended"},
      {"CopyIn after the COPY's completion",
       {'C', "COPY ", 2, ProxyAction::kInjectAfter, CopyStart('G')},
       "session",
       "pgdb: unexpected CopyIn response after the COPY ended"},
      {"CopyOut answering the describe step",
       {'t', "", 1, ProxyAction::kReplace, CopyStart('H')},
       "session",
       "pgdb: unexpected CopyOut response to the describe step"},
      {"CopyOut after a row-by-row query's completion",
       {'C', "SELECT", 1, ProxyAction::kInjectAfter, CopyStart('H')},
       "transaction",
       "COPY statements are not supported"},
      {"an unknown message type mid-COPY",
       {'d', "", 2, ProxyAction::kReplace, ServerMessage('\x1b', "[2J")},
       "session",
       "\\x1b"},
      {"the connection closed mid-row",
       {'d', "", 2, ProxyAction::kCloseMidway, ""},
       "session",
       "server closed the connection unexpectedly"},
      {"the connection closed mid-row, row by row",
       {'D', "", 3, ProxyAction::kCloseMidway, ""},
       "transaction",
       "server closed the connection unexpectedly"},
  };
  for (const Case& c : cases) {
    HostileProxy proxy(ProxyScenario{.rules = {c.rule}});
    Timed got = Verify(proxy, {}, {{"SORRELBAY_DATABASE_POOLER_MODE", c.pooler_mode}});
    EXPECT_EQ(got.result.status, 2) << c.name << ": " << got.result.out << got.result.err;
    EXPECT_EQ(got.result.out, "") << c.name;
    EXPECT_NE(got.result.err.find(c.error), std::string::npos) << c.name << ": " << got.result.err;
    EXPECT_EQ(got.result.err.find('\n'), got.result.err.size() - 1) << c.name;
    EXPECT_EQ(got.result.err.find('\x1b'), std::string::npos) << c.name;
    EXPECT_LT(got.took, std::chrono::seconds(10)) << c.name;
  }
}

TEST(HostileServerRunTest, SilentServerAndUnansweredCancelDoNotHoldTheRun) {
  // Two workers read chains side by side. The server goes silent on a workspace's chain,
  // with the connection open; then it answers the pre-tenancy chain, which comes first in
  // the answer, with a message of no known type. That failure decides the run and cancels
  // the silent worker, whose cancel request nobody answers.
  HostileProxy proxy(ProxyScenario{
      .rules = {{'d', "w-", 1, ProxyAction::kGoSilent, ""},
                {'d', "L1", 1, ProxyAction::kReplace, ServerMessage('?', ""), /*after=*/0}},
      .swallow_cancels = true});
  Timed got = Verify(proxy, {"--jobs", "2"});
  EXPECT_EQ(got.result.status, 2) << got.result.out << got.result.err;
  EXPECT_EQ(got.result.out, "");
  EXPECT_TRUE(got.result.err.starts_with("verify: ")) << got.result.err;
  // The silent worker's request, and the other worker's at its rollback.
  EXPECT_GE(proxy.cancels(), 1);
  EXPECT_LT(got.took, std::chrono::seconds(15));
}

}  // namespace
}  // namespace av
