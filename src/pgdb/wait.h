// Waiting on a socket within a context's bounds, on a clock the caller gives, so that the
// bounds hold (and can be tested) whatever the clock.
#ifndef AUDIT_VERIFY_PGDB_WAIT_H_
#define AUDIT_VERIFY_PGDB_WAIT_H_

#include <chrono>
#include <functional>

#include "base/error.h"
#include "pgdb/db.h"

namespace av::pgdb {

// The time now: the steady clock's, or a test's clock.
using Now = std::function<std::chrono::steady_clock::time_point()>;

// One wait on the socket for at most `timeout_ms` milliseconds (-1: without limit): true when
// the socket is ready, false when the time passed or the wait was interrupted, or the failure.
using PollOnce = std::function<base::Result<bool>(int timeout_ms)>;

// How often a wait looks at its context's cancellation, in milliseconds.
inline constexpr int kCancelPollMs = 50;

// True when ctx has a deadline and `now` is at or past it.
bool Expired(const Context& ctx, std::chrono::steady_clock::time_point now);

// Waits through `poll_once` until the socket is ready. Each wait is given the milliseconds
// left until ctx's deadline by `now` (at most a minute), and no more than kCancelPollMs when
// ctx can be cancelled, so that a cancel is seen soon. Fails with kCanceled once ctx is
// cancelled, with "timeout: context deadline exceeded" (kDeadlineExceeded) once `now` reaches
// the deadline, and with `poll_once`'s failure.
base::Status WaitReady(const Context& ctx, const Now& now, const PollOnce& poll_once);

}  // namespace av::pgdb

#endif  // AUDIT_VERIFY_PGDB_WAIT_H_
