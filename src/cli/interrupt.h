// Interrupts (SIGINT, SIGTERM) as events of the run rather than its sudden death: a thread of
// its own waits for them, cancels what the road is doing, and the run reports the interrupt
// instead of a verdict. Once a verdict is settled, an interrupt changes nothing.
#ifndef AUDIT_VERIFY_CLI_INTERRUPT_H_
#define AUDIT_VERIFY_CLI_INTERRUPT_H_

#include <chrono>
#include <functional>
#include <string>

namespace av::cli {

// Starts listening for SIGINT and SIGTERM. Must be called before any other thread starts:
// it blocks both signals in the calling thread, so that every thread started later inherits
// the mask and only the listening thread takes them. Returns false, the signals unblocked
// again, when that thread cannot be started.
bool ListenForInterrupts();

// The signal that interrupted the run, or 0 when none did.
int InterruptSignal();

// Claims the right to end the run: called just before a verdict is written or acted upon.
// Returns true when no interrupt came first; from then on an interrupt changes nothing.
// Returns false when the run was interrupted: the caller reports the interrupt instead (and
// the listening thread, from then on, leaves that to it).
bool SettleVerdict();

// While alive, an interrupt calls `cancel` (at once when the run is interrupted already).
// `cancel` runs on the listening thread and must not block.
class InterruptCancel {
 public:
  explicit InterruptCancel(std::function<void()> cancel);
  ~InterruptCancel();
  InterruptCancel(const InterruptCancel&) = delete;
  InterruptCancel& operator=(const InterruptCancel&) = delete;

 private:
  std::function<void()> cancel_;
};

// What the listening thread writes when it ends the run itself: `err` on standard error,
// then `out` on standard output.
struct LastWord {
  std::string err;
  std::string out;
};

// While alive, bounds how a road answers an interrupt: after the cancels have run, the road
// has `grace` to settle its report (SettleVerdict); if it has not, the listening thread writes
// what `last_word` gives for the signal and ends the process with status 128 + signal.
// Without a scope the last word is the text form's line on standard error. Scopes do not
// nest.
class InterruptScope {
 public:
  InterruptScope(std::chrono::milliseconds grace, std::function<LastWord(int)> last_word);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_INTERRUPT_H_
