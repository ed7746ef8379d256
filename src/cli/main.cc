// audit-verify: proves the platform's audit log intact, in the database or in an export
// archive. The exit status carries the verdict.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/interrupt.h"

namespace {

// Holds descriptors 0 to 2. One that is closed at start is opened on /dev/null in the
// direction it cannot serve (standard input for writing, the outputs for reading), so that
// no file or connection the run opens takes its number: a report meant for standard output
// can then never go into a database connection, and writing it fails as writing to a closed
// descriptor would, which makes the run end with status 2. Returns false when a descriptor
// cannot be held.
bool HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (held != fd) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!HoldStandardDescriptors()) return static_cast<int>(av::cli::ExitStatus::kNotVerifiable);
  // Before any thread starts, so that every thread inherits the blocked signals. Without the
  // listening thread an interrupt ends the process as it always would.
  av::cli::ListenForInterrupts();
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const av::cli::ExitStatus status = av::cli::Run(args, std::cout, std::cerr);
  std::cerr.flush();
  return static_cast<int>(status);
}
