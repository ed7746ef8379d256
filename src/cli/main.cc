// audit-verify: proves the platform's audit log intact, in the database or in an export
// archive. The exit status carries the verdict.
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const cli::ExitStatus status = cli::Run(args, std::cout, std::cerr);
  std::cerr.flush();
  return static_cast<int>(status);
}
