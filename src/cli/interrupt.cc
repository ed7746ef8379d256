#include "cli/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "cli/report.h"

namespace av::cli {
namespace {

// What the run has come to: still running, interrupted (the road is being cancelled),
// settled on a verdict, or reporting the interrupt.
enum class Phase { kRunning, kInterrupted, kSettled, kReporting };

struct Listener {
  std::mutex mu;
  std::condition_variable settled;
  Phase phase = Phase::kRunning;
  int signal = 0;
  std::list<std::function<void()>*> cancels;
  std::chrono::milliseconds grace{0};
  std::function<LastWord(int)> last_word;
};

// The process's one listener, made on first use.
Listener& TheListener() {
  // Never destroyed: the listening thread may use it while the process exits.
  static Listener* l = new Listener;
  return *l;
}

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Writes all of `text` to `fd`, as far as the descriptor takes it.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Listen(sigset_t set) {
  Listener& l = TheListener();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    std::unique_lock lock(l.mu);
    // Settled on a verdict, or already interrupted: a further signal changes nothing.
    if (l.phase != Phase::kRunning) continue;
    l.phase = Phase::kInterrupted;
    l.signal = sig;
    for (std::function<void()>* cancel : l.cancels) (*cancel)();
    // The road returns through its cancelled work and reports the interrupt itself; if it
    // does not within its grace, the run ends here.
    if (l.settled.wait_for(lock, l.grace, [&] { return l.phase != Phase::kInterrupted; })) {
      continue;
    }
    const LastWord word =
        l.last_word ? l.last_word(sig) : LastWord{std::string(kInterruptedLine), ""};
    WriteAll(STDERR_FILENO, word.err);
    WriteAll(STDOUT_FILENO, word.out);
    _exit(128 + sig);
  }
}

}  // namespace

bool ListenForInterrupts() {
  sigset_t set = InterruptSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  try {
    std::thread(Listen, set).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  return true;
}

int InterruptSignal() {
  Listener& l = TheListener();
  std::lock_guard lock(l.mu);
  return l.signal;
}

bool SettleVerdict() {
  Listener& l = TheListener();
  std::lock_guard lock(l.mu);
  switch (l.phase) {
    case Phase::kRunning: l.phase = Phase::kSettled; return true;
    case Phase::kSettled: return true;
    case Phase::kInterrupted:
      l.phase = Phase::kReporting;
      l.settled.notify_all();
      return false;
    case Phase::kReporting: return false;
  }
  return false;
}

InterruptCancel::InterruptCancel(std::function<void()> cancel) : cancel_(std::move(cancel)) {
  Listener& l = TheListener();
  std::lock_guard lock(l.mu);
  l.cancels.push_back(&cancel_);
  if (l.phase == Phase::kInterrupted || l.phase == Phase::kReporting) cancel_();
}

InterruptCancel::~InterruptCancel() {
  Listener& l = TheListener();
  std::lock_guard lock(l.mu);
  l.cancels.remove(&cancel_);
}

InterruptScope::InterruptScope(std::chrono::milliseconds grace,
                               std::function<LastWord(int)> last_word) {
  Listener& l = TheListener();
  std::lock_guard lock(l.mu);
  l.grace = grace;
  l.last_word = std::move(last_word);
}

InterruptScope::~InterruptScope() {
  Listener& l = TheListener();
  std::lock_guard lock(l.mu);
  l.grace = std::chrono::milliseconds(0);
  l.last_word = nullptr;
}

}  // namespace av::cli
