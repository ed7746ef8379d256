// A reading stage on a thread of its own: the thread reads one ByteSource ahead of the
// reader, so that what produces the bytes (inflate, tar, the entry digest) and what consumes
// them (the row checks) run at the same time.
#ifndef AUDIT_VERIFY_ARCHIVE_READ_AHEAD_H_
#define AUDIT_VERIFY_ARCHIVE_READ_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/source.h"
#include "base/error.h"

namespace av::archive {

class ReadAhead : public ByteSource {
 public:
  // Starts a thread that calls in.Read(buf, chunk) over and over, until it returns 0 or an
  // error, and queues each result; at most `chunks` results wait at a time, so memory stays
  // at chunk * chunks bytes. `in` belongs to the thread until Finish returns.
  ReadAhead(ByteSource& in, size_t chunk, size_t chunks);

  // Stops the thread, unread results are dropped.
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Hands out the queued bytes in order: exactly the bytes the source gave, then 0 where it
  // ended or its error where it failed, as reading it directly with calls of `chunk` bytes
  // would have.
  base::Result<size_t> Read(char* buf, size_t n) override;

  // Waits for the thread to end (after Read has reported the end or an error, it has) and
  // gives `in` back to the caller.
  void Finish();

 private:
  struct Slot {
    std::unique_ptr<char[]> data;  // left unfilled until read into
    base::Result<size_t> got = 0;
  };

  void Produce();

  ByteSource& in_;
  size_t chunk_;
  std::vector<Slot> slots_;
  std::mutex mu_;
  std::condition_variable changed_;
  size_t head_ = 0;     // the next slot to hand out
  size_t filled_ = 0;   // slots holding a result not yet handed out
  size_t offset_ = 0;   // bytes of the head slot already handed out
  bool stop_ = false;   // the reader is gone; the thread must end
  bool ended_ = false;  // the head slot holds the last result
  std::thread thread_;
};

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_READ_AHEAD_H_
