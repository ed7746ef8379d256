#include "cli/progress.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace av::cli {
namespace {

// At most ten updates a second.
constexpr auto kInterval = std::chrono::milliseconds(100);

// Rows are checked against the clock only every so many calls, so the per-row cost stays a
// counter increment.
constexpr uint32_t kCallsPerClockRead = 64;

}  // namespace

bool ProgressWanted(int fd, bool quiet) {
  if (quiet || ::isatty(fd) != 1) return false;
  const char* no_progress = std::getenv("NO_PROGRESS");
  if (no_progress != nullptr && *no_progress != '\0') return false;
  const char* term = std::getenv("TERM");
  return !(term != nullptr && std::string_view(term) == "dumb");
}

ProgressLine::ProgressLine(std::ostream& out, bool enabled, Now now)
    : out_(out),
      enabled_(enabled),
      now_(std::move(now)),
      start_(now_()),
      last_(start_ - kInterval) {}

bool ProgressLine::Due() {
  if (!enabled_) return false;
  if (calls_++ % kCallsPerClockRead != 0) return false;
  return now_() - last_ >= kInterval;
}

bool ProgressLine::DueNow() { return enabled_ && now_() - last_ >= kInterval; }

void ProgressLine::Show(const std::string& text) {
  if (!enabled_) return;
  // Carriage return, the text, then erase whatever a longer earlier line left behind.
  out_ << '\r' << text << "\x1b[K";
  out_.flush();
  shown_ = true;
  last_ = now_();
}

void ProgressLine::Clear() {
  if (!enabled_ || !shown_) return;
  out_ << "\r\x1b[K";
  out_.flush();
  shown_ = false;
}

double ProgressLine::ElapsedSeconds() const {
  return std::chrono::duration<double>(now_() - start_).count();
}

std::string HumanBytes(int64_t n) {
  if (n < 1000) return fmt::format("{} B", n);
  if (n < 1000 * 1000) return fmt::format("{:.1f} kB", n / 1e3);
  if (n < 1000LL * 1000 * 1000) return fmt::format("{:.1f} MB", n / 1e6);
  return fmt::format("{:.1f} GB", n / 1e9);
}

std::string HumanDuration(double seconds) {
  const int64_t s = seconds < 0 ? 0 : static_cast<int64_t>(seconds);
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace av::cli
