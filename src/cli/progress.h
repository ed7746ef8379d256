// A status line on a terminal, rewritten in place while a long run goes on, so that a
// person watching knows the run is alive and roughly how long it has left.
#ifndef AUDIT_VERIFY_CLI_PROGRESS_H_
#define AUDIT_VERIFY_CLI_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace av::cli {

// True when a progress line may be shown on the stream of file descriptor `fd`: it is a
// terminal, `quiet` is off, NO_PROGRESS is unset or empty, and TERM is not "dumb".
bool ProgressWanted(int fd, bool quiet);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  // Reads the time the line measures intervals and the elapsed time with.
  using Now = std::function<Clock::time_point()>;

  // A line on `out`; when `enabled` is false every call does nothing. Time is read from
  // `now`, the steady clock unless a caller (a test) drives a clock of its own.
  ProgressLine(std::ostream& out, bool enabled, Now now = Clock::now);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }

  // True when an update is due: the line is enabled and at least 100 ms have passed since
  // the last one shown (or none was shown yet). Cheap enough to call once per row.
  bool Due();

  // As Due, but reads the clock on every call: for callers that call it only now and then.
  bool DueNow();

  // Replaces the line with `text`, and counts it as the latest update.
  void Show(const std::string& text);

  // Erases the line, if one is shown; nothing else is written.
  void Clear();

  // Time since the line was made.
  double ElapsedSeconds() const;

 private:
  std::ostream& out_;
  bool enabled_;
  Now now_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
  uint32_t calls_ = 0;
};

// "1.2 MB", "340 kB", "12 B": a byte count in decimal units with one decimal.
std::string HumanBytes(int64_t n);

// "0:07", "12:34", "1:02:03": a duration in whole seconds.
std::string HumanDuration(double seconds);

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_PROGRESS_H_
