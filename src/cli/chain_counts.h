// The chains a database run verified, each with its row count, for the JSON report.
#ifndef AUDIT_VERIFY_CLI_CHAIN_COUNTS_H_
#define AUDIT_VERIFY_CLI_CHAIN_COUNTS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audit/watcher.h"
#include "base/json_value.h"

namespace av::cli {

// Watches a run and notes every chain whose walk ended verified, with the rows it read.
// Safe to use from several walks at once.
class ChainCounts : public audit::RunWatcher {
 public:
  ChainCounts();
  ~ChainCounts() override;

  audit::ChainWatcher* Watch(const audit::Chain& chain) override;

  // Notes the listing order of the workspace chains; never fails.
  base::Status Listed(std::span<const std::string> workspaces) override;

  // The chains noted, as [{"chain": name, "rows": n}, ...] with the name as reports give it
  // (audit::Chain::String), in listing order: the pre-tenancy chain first, then the
  // workspace chains as listed; the same whichever walk ended first.
  base::json::Value ToJSON() const;

 private:
  class Counter;

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Counter>> counters_;
  std::map<std::string, size_t> listed_;  // workspace id -> place in the listing
};

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_CHAIN_COUNTS_H_
