#include "cli/database_progress.h"

#include <fmt/format.h>

namespace av::cli {
namespace {

// Rows a walk counts on its own before it adds them to the shared count and looks at the
// clock, so that the per-row cost stays a local increment.
constexpr int64_t kRowsPerUpdate = 64;

}  // namespace

// Counts one walk's rows.
class DatabaseProgress::Counter : public audit::ChainWatcher {
 public:
  explicit Counter(DatabaseProgress& owner) : owner_(owner) {}

  base::Status Verified(const audit::Row&, int64_t) override {
    if (++pending_ == kRowsPerUpdate) {
      owner_.Add(pending_, 0);
      pending_ = 0;
    }
    return base::Ok();
  }

  void Counted(int64_t rows) override { owner_.Add(rows, 0); }

  base::Status Ended(const audit::Report&) override {
    owner_.Add(pending_, 1);
    pending_ = 0;
    return base::Ok();
  }

 private:
  DatabaseProgress& owner_;
  int64_t pending_ = 0;
};

DatabaseProgress::DatabaseProgress(ProgressLine& line, int64_t chains, int64_t estimate)
    : line_(line), estimate_(estimate), chains_total_(chains) {}

DatabaseProgress::~DatabaseProgress() = default;

audit::ChainWatcher* DatabaseProgress::Watch(const audit::Chain&) {
  Counter* counter;
  {
    std::lock_guard lock(counters_mu_);
    counters_.push_back(std::make_unique<Counter>(*this));
    counter = counters_.back().get();
  }
  Add(0, 0);  // a new chain is a moment to show the line, even before its first row
  return counter;
}

base::Status DatabaseProgress::Listed(std::span<const std::string> workspaces) {
  chains_total_.store(1 + static_cast<int64_t>(workspaces.size()), std::memory_order_relaxed);
  Add(0, 0);
  return base::Ok();
}

void DatabaseProgress::Add(int64_t rows, int64_t chains) {
  if (rows != 0) rows_.fetch_add(rows, std::memory_order_relaxed);
  if (chains != 0) chains_done_.fetch_add(chains, std::memory_order_relaxed);
  std::unique_lock lock(draw_mu_, std::try_to_lock);
  if (!lock.owns_lock() || !line_.DueNow()) return;
  line_.Show(String());
}

std::string DatabaseProgress::String() const {
  const int64_t total = chains_total_.load(std::memory_order_relaxed);
  const int64_t rows = rows_.load(std::memory_order_relaxed);
  const double elapsed = line_.ElapsedSeconds();
  const int64_t rate = elapsed > 0 ? static_cast<int64_t>(static_cast<double>(rows) / elapsed) : 0;
  std::string left = "time left unknown";
  if (rate > 0 && estimate_ > rows) {
    left = "about " +
           HumanDuration(static_cast<double>(estimate_ - rows) / static_cast<double>(rate)) +
           " left";
  }
  return fmt::format("{} of {} chains done, {} rows verified, {} rows/s, {} elapsed, {}",
                     chains_done_.load(std::memory_order_relaxed),
                     total > 0 ? std::to_string(total) : "?", rows, rate, HumanDuration(elapsed),
                     left);
}

}  // namespace av::cli
