// The progress line of the database road: chains done of the total, rows verified, rows per
// second, time elapsed and an estimate of the time left.
#ifndef AUDIT_VERIFY_CLI_DATABASE_PROGRESS_H_
#define AUDIT_VERIFY_CLI_DATABASE_PROGRESS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audit/watcher.h"
#include "cli/progress.h"

namespace av::cli {

// Watches a run and redraws `line` as it goes, at most as often as the line allows. Safe to
// use from several walks at once: counts are atomic, and a walk that finds the line being
// drawn by another leaves the drawing to it. The text reads
//   "C of T chains done, N rows verified, R rows/s, M:SS elapsed, about M:SS left"
// with T "?" until the chains are listed, and "time left unknown" in place of the estimate
// while there is no rate yet, no row estimate, or more rows than estimated were read.
class DatabaseProgress : public audit::RunWatcher {
 public:
  // Draws on `line`, which must outlive this. `chains` is the number of chains when it is
  // known before the run (one for a single chain), else 0 until the chains are listed;
  // `estimate` is the planner's estimate of the rows to read, 0 when there is none.
  DatabaseProgress(ProgressLine& line, int64_t chains, int64_t estimate);
  ~DatabaseProgress() override;

  audit::ChainWatcher* Watch(const audit::Chain& chain) override;

  // Takes the total from the listing: the pre-tenancy chain and each workspace's. Never fails.
  base::Status Listed(std::span<const std::string> workspaces) override;

  // The text of the line as of now.
  std::string String() const;

 private:
  class Counter;

  // Adds `rows` verified rows and `chains` finished chains, then redraws when due.
  void Add(int64_t rows, int64_t chains);

  ProgressLine& line_;
  const int64_t estimate_;
  std::atomic<int64_t> chains_total_;
  std::atomic<int64_t> chains_done_{0};
  std::atomic<int64_t> rows_{0};
  std::mutex draw_mu_;  // held while drawing
  std::mutex counters_mu_;
  std::vector<std::unique_ptr<Counter>> counters_;
};

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_DATABASE_PROGRESS_H_
