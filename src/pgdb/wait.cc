#include "pgdb/wait.h"

#include <fmt/format.h>

namespace av::pgdb {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds for one wait: until the deadline (-1 without one, 0 when past it), and no
// longer than kCancelPollMs when the context can be cancelled.
int PollTimeout(const Context& ctx, Clock::time_point now) {
  int limit = ctx.cancelled ? kCancelPollMs : -1;
  if (!ctx.deadline) return limit;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*ctx.deadline - now);
  if (left.count() <= 0) return 0;
  int ms = left.count() > 60000 ? 60000 : static_cast<int>(left.count());
  return limit >= 0 && limit < ms ? limit : ms;
}

}  // namespace

bool Expired(const Context& ctx, Clock::time_point now) {
  return ctx.deadline && now >= *ctx.deadline;
}

base::Status WaitReady(const Context& ctx, const Now& now, const PollOnce& poll_once) {
  for (;;) {
    if (ctx.Cancelled()) return base::Fail(base::Error::Of(kCanceled));
    if (Expired(ctx, now())) {
      return base::Fail(base::Error::WithKind(fmt::format("timeout: {}", kDeadlineExceeded.text),
                                              kDeadlineExceeded));
    }
    auto ready = poll_once(PollTimeout(ctx, now()));
    if (!ready) return base::Fail(ready.error());
    if (*ready) return base::Ok();
  }
}

}  // namespace av::pgdb
