// The command line over arbitrary arguments (the input split at NUL bytes): the option
// parser and the choice of road, which opens and prints nothing. Checked: the exit status
// of a decided outcome is one the program documents (0 or 2), a decided outcome writes a
// text, the archive road is taken only with an archive path, and the database road
// only with a consistent workspace and epoch.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "cli/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using av::fuzz::Check;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (!in.empty()) {
    for (std::string_view a : av::fuzz::Split(in, std::string_view("\0", 1), 64))
      args.emplace_back(a);
  }
  av::cli::Plan plan = av::cli::Decide(args);
  switch (plan.road) {
    case av::cli::Plan::Road::kDone:
      Check(plan.status == av::cli::ExitStatus::kSuccess ||
                plan.status == av::cli::ExitStatus::kNotVerifiable,
            "a decided outcome has an undocumented status");
      Check(!plan.out.empty() || !plan.err.empty(), "a decided outcome writes nothing");
      break;
    case av::cli::Plan::Road::kArchive:
      Check(!plan.options.archive.empty(), "the archive road without an archive");
      break;
    case av::cli::Plan::Road::kDatabase:
      Check(plan.options.workspace.empty() || plan.options.epoch.empty(),
            "the database road with both a workspace and an epoch");
      Check(plan.options.epoch.empty() || plan.options.epoch == "pre-tenancy",
            "the database road with an unknown epoch");
      break;
  }
  return 0;
}
