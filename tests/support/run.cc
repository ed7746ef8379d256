/*
 * RunProgram spawns a program with posix_spawnp, its standard input, output and error wired to
 * pipes (or error to a raw pseudo-terminal). One poll loop then feeds stdin_text, collects both
 * outputs, sends the optional signal and kills the program at its deadline, before reaping it for
 * the status. The path helpers return fixed values from test_paths.h. TempDir records each
 * directory it makes in one static TempDirs, which removes them at exit. RunVerifier combines
 * these, running the binary in a fresh temporary directory.
 */
#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/test_paths.h"

extern char** environ;

namespace av::testing_support {
namespace {

// The static instance in TempDir is destroyed at process exit; removal uses an error_code so a
// directory that cannot be removed throws nothing from the destructor.
struct TempDirs {
  std::vector<std::string> dirs;
  ~TempDirs() {
    std::error_code ec;
    for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
};

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Close-on-exec keeps the parent's ends out of the child; the child still gets the copies that
  // dup2 places at 0, 1 and 2.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(in_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Index 0 becomes the pseudo-terminal's master, read here, and index 1 its slave, given to the
  // child, so the rest of the function handles it exactly like the pipe.
  if (options.err_on_terminal) {
    close(err_pipe[0]);
    close(err_pipe[1]);
    err_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err_pipe[0] < 0 || grantpt(err_pipe[0]) != 0 || unlockpt(err_pipe[0]) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    err_pipe[1] = open(ptsname(err_pipe[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (err_pipe[1] < 0 || tcgetattr(err_pipe[1], &raw) != 0) {
      throw std::runtime_error("cannot open the pseudo-terminal");
    }
    // Raw mode stops the terminal from rewriting bytes (for example a newline into carriage return
    // and newline), so err holds exactly what was written.
    cfmakeraw(&raw);
    tcsetattr(err_pipe[1], TCSANOW, &raw);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());

  // With inherit_env, each inherited variable is kept unless options.env names it; otherwise only
  // PATH is kept, again unless overridden. With env {"PATH":"/x"} and no inheritance, the child
  // sees just PATH=/x.
  std::vector<std::string> env_strings;
  if (options.inherit_env) {
    for (char** e = environ; *e != nullptr; e++) {
      std::string kv = *e;
      if (!options.env.contains(kv.substr(0, kv.find('=')))) env_strings.push_back(kv);
    }
  } else if (const char* path = std::getenv("PATH")) {
    if (!options.env.contains("PATH")) env_strings.push_back(std::string("PATH=") + path);
  }
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here, or reads on the outputs would never see end of file
  // after the child exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }

  RunResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // Empty input is closed at once so the child sees end of file; otherwise the write end is
  // non-blocking, so a large text is written in pieces without stalling the loop.
  if (options.stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  // Process-wide: a child that exits without reading its input makes write fail (closing in_fd
  // below) instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  // kill_after_micros, when set, replaces timeout_seconds as the deadline.
  const auto deadline =
      std::chrono::steady_clock::now() + (options.kill_after_micros != 0
                                              ? std::chrono::microseconds(options.kill_after_micros)
                                              : std::chrono::seconds(options.timeout_seconds));
  const auto signal_at =
      std::chrono::steady_clock::now() + std::chrono::microseconds(options.signal_after_micros);
  bool signalled = options.signal_after_micros == 0 || options.signal == 0;
  bool killed = false;
  // Counts the output ends still open; the loop ends once both reach end of file and input is
  // closed.
  int open_fds = 2;
  while (open_fds > 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_pipe[0] >= 0) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_pipe[0] >= 0) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (open_fds == 0 && in_fd < 0) break;
    // Each poll waits at most 200 ms, and less when the signal or deadline is nearer; after the
    // kill it keeps polling in 200 ms steps until the outputs close.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(
        (signalled ? deadline : std::min(deadline, signal_at)) - std::chrono::steady_clock::now());
    poll(fds, static_cast<nfds_t>(n),
         killed ? 200 : static_cast<int>(std::clamp<int64_t>(left.count(), 0, 200)));
    if (!signalled && std::chrono::steady_clock::now() >= signal_at) {
      kill(pid, options.signal);
      signalled = true;
    }
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    for (int i = 0; i < n; i++) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w =
            write(in_fd, options.stdin_text.data() + written, options.stdin_text.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A write error, or the last byte written, closes input so the child sees end of file.
        if (w < 0 || written == options.stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      // Zero or an error both close the end; a pseudo-terminal's master reports an error rather
      // than zero once the child's side is closed.
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else {
        int& fd = fds[i].fd == out_pipe[0] ? out_pipe[0] : err_pipe[0];
        close(fd);
        fd = -1;
        open_fds--;
      }
    }
  }
  int wstatus = 0;
  // A status that is neither exited nor signalled leaves -1; a SIGKILL (9) gives 137.
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = 128 + WTERMSIG(wstatus);
  }
  return result;
}

std::string BinaryPath() { return paths::kBinary; }

std::string ToolPath(const std::string& name) { return BuildDir() + "/" + name; }

std::string SourceDir() { return paths::kSourceDir; }

std::string BuildDir() { return paths::kBuildDir; }

std::string CpackPath() { return paths::kCpack; }

std::string TempDir() {
  static TempDirs dirs;
  std::string tmpl = (std::filesystem::temp_directory_path() / "av-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dirs.dirs.push_back(tmpl);
  return tmpl;
}

RunResult RunVerifier(const std::string& url, std::string_view master,
                      std::vector<std::string> args, std::map<std::string, std::string> env) {
  args.insert(args.begin(), BinaryPath());
  // emplace keeps a key env already holds, so the caller's env overrides these two settings.
  env.emplace("SORRELBAY_DATABASE_URL", url);
  env.emplace("SORRELBAY_SECRET_KEY", std::string(master));
  RunOptions options;
  options.dir = TempDir();
  options.env = std::move(env);
  return RunProgram(args, options);
}

}  // namespace av::testing_support
