// The bounds of a wait on the server, held on a clock the test moves: the first connection's
// bound and the wait that gives up at its deadline, without sleeping.
#include "pgdb/wait.h"

#include <libpq-fe.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pgdb/pool.h"

namespace av::pgdb {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The bound Open gives the first connection for the connection string `conninfo`.
seconds BoundOf(const std::string& conninfo) {
  char* err = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &err);
  EXPECT_NE(parsed, nullptr) << (err != nullptr ? err : "out of memory");
  if (err != nullptr) PQfreemem(err);
  if (parsed == nullptr) return seconds(0);
  seconds bound = FirstConnectBound(parsed);
  PQconninfoFree(parsed);
  return bound;
}

TEST(FirstConnectBoundTest, FiveSecondsUnlessAPositiveConnectTimeoutReplacesIt) {
  struct Case {
    std::string conninfo;
    int seconds;
  } cases[] = {
      {"postgresql:///db", 5},
      {"postgresql:///db?connect_timeout=1", 1},
      {"postgresql:///db?connect_timeout=6", 6},
      {"postgresql:///db?connect_timeout=120", 120},
      {"dbname=db connect_timeout=2", 2},
      // Nothing but a positive whole number of seconds replaces the default.
      {"postgresql:///db?connect_timeout=0", 5},
      {"postgresql:///db?connect_timeout=-3", 5},
      {"postgresql:///db?connect_timeout=", 5},
      {"postgresql:///db?connect_timeout=2s", 5},
      {"postgresql:///db?connect_timeout=1.5", 5},
      {"postgresql:///db?connect_timeout=%202", 5},
      {"postgresql:///db?connect_timeout=99999999999", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(BoundOf(c.conninfo), seconds(c.seconds)) << c.conninfo;
}

// A socket that never becomes ready, on the test's clock: each wait moves the clock by the
// time it was given, or by `step` when set (a wait that ends early or late), and is noted.
// The thousandth wait fails.
struct SilentSocket {
  Clock::time_point now{std::chrono::hours(1)};
  std::optional<Clock::duration> step;
  std::vector<int> waits;

  Now ReadClock() {
    return [this] { return now; };
  }
  PollOnce Poll() {
    return [this](int timeout_ms) -> base::Result<bool> {
      // A wait that never gives up fails the test instead of holding it.
      if (waits.size() == 1000) return base::Fail("the wait did not give up");
      waits.push_back(timeout_ms);
      now += step ? *step : milliseconds(timeout_ms);
      return false;
    };
  }
};

TEST(WaitReadyTest, GivesUpOnceTheClockReachesTheDeadline) {
  struct Case {
    std::string name;
    std::string conninfo;  // the deadline is the first connection's bound from the start
    bool cancellable;
    std::optional<Clock::duration> step;
    std::vector<int> waits;  // the milliseconds each wait was given
    Clock::duration waited;  // the clock's move until the wait gave up
  } cases[] = {
      {"default bound", "postgresql:///db", false, {}, {5000}, seconds(5)},
      {"shorter bound", "postgresql:///db?connect_timeout=1", false, {}, {1000}, seconds(1)},
      {"longer bound", "postgresql:///db?connect_timeout=6", false, {}, {6000}, seconds(6)},
      {"each wait at most a minute",
       "postgresql:///db?connect_timeout=90",
       false,
       {},
       {60000, 30000},
       seconds(90)},
      {"cancellable: slices short enough to see a cancel",
       "postgresql:///db?connect_timeout=1",
       true,
       {},
       std::vector<int>(20, 50),
       seconds(1)},
      {"waits ending early are given what is left",
       "postgresql:///db",
       false,
       seconds(1),
       {5000, 4000, 3000, 2000, 1000},
       seconds(5)},
      {"a clock that jumps past the deadline",
       "postgresql:///db",
       false,
       seconds(7),
       {5000},
       seconds(7)},
      {"what is left rounds up to a whole millisecond",
       "postgresql:///db?connect_timeout=1",
       false,
       std::chrono::microseconds(999600),
       {1000, 1},
       std::chrono::microseconds(1999200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentSocket socket;
    socket.step = c.step;
    const Clock::time_point start = socket.now;
    Context ctx = c.cancellable ? Context::Background().WithCancel() : Context::Background();
    ctx.deadline = start + BoundOf(c.conninfo);

    auto st = WaitReady(ctx, socket.ReadClock(), socket.Poll());
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(kDeadlineExceeded));
    EXPECT_EQ(st.error().text(), "timeout: context deadline exceeded");
    EXPECT_EQ(socket.waits, c.waits);
    EXPECT_EQ(socket.now - start, c.waited);
  }
}

TEST(WaitReadyTest, EndsOnReadinessFailureOrCancel) {
  const Clock::time_point start{std::chrono::hours(1)};
  {
    // Ready on the third wait: no more waits, and the deadline is not reached.
    SilentSocket socket;
    Context ctx;
    ctx.deadline = start + seconds(5);
    int calls = 0;
    auto st = WaitReady(ctx, socket.ReadClock(), [&](int timeout_ms) -> base::Result<bool> {
      socket.now += milliseconds(timeout_ms / 10);
      return ++calls == 3;
    });
    EXPECT_TRUE(st.has_value()) << st.error().text();
    EXPECT_EQ(calls, 3);
  }
  {
    // Without a deadline or a cancel, one wait without limit.
    SilentSocket socket;
    std::vector<int> waits;
    auto st = WaitReady(Context::Background(), socket.ReadClock(), [&](int timeout_ms) {
      waits.push_back(timeout_ms);
      return base::Result<bool>(true);
    });
    EXPECT_TRUE(st.has_value()) << st.error().text();
    EXPECT_EQ(waits, std::vector<int>{-1});
  }
  {
    // The wait's own failure ends it as it is.
    SilentSocket socket;
    Context ctx;
    ctx.deadline = start + seconds(5);
    auto st = WaitReady(ctx, socket.ReadClock(), [](int) -> base::Result<bool> {
      return base::Fail("poll: Bad file descriptor");
    });
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "poll: Bad file descriptor");
    EXPECT_FALSE(st.error().Is(kDeadlineExceeded));
  }
  {
    // A cancel during a wait ends the next one before the deadline.
    SilentSocket socket;
    Context ctx = Context::Background().WithCancel();
    ctx.deadline = start + seconds(5);
    int calls = 0;
    auto st = WaitReady(ctx, socket.ReadClock(), [&](int timeout_ms) -> base::Result<bool> {
      socket.now += milliseconds(timeout_ms);
      if (++calls == 2) ctx.Cancel();
      return false;
    });
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(kCanceled));
    EXPECT_EQ(calls, 2);
  }
  {
    // A deadline already passed: no wait at all.
    SilentSocket socket;
    Context ctx;
    ctx.deadline = socket.now;
    auto st = WaitReady(ctx, socket.ReadClock(), socket.Poll());
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(kDeadlineExceeded));
    EXPECT_TRUE(socket.waits.empty());
  }
}

}  // namespace
}  // namespace av::pgdb
