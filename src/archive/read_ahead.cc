/*
 * Separates reading the source from consuming its bytes: a producer thread fills a ring of
 * chunk-sized slots at its own tail index while Read drains them from head_ in the same order. The
 * two sides share only filled_ and stop_ under mu_, and wake each other through changed_. Slot
 * contents need no lock, because the producer writes a slot only while it is uncounted and the
 * reader reads it only while it is counted.
 */
#include "archive/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace av::archive {

ReadAhead::ReadAhead(ByteSource& in, size_t chunk, size_t chunks)
    : in_(in), chunk_(chunk), slots_(chunks) {
  for (Slot& s : slots_) s.data = std::make_unique_for_overwrite<char[]>(chunk);
  thread_ = std::thread([this] { Produce(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock so that a producer waiting for a free slot cannot miss the wake-up.
    stop_ = true;
  }
  changed_.notify_all();
  Finish();
}

void ReadAhead::Finish() {
  if (thread_.joinable()) thread_.join();
}

void ReadAhead::Produce() {
  size_t tail = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait(lock, [this] { return stop_ || filled_ < slots_.size(); });
      if (stop_) return;
    }
    // The tail slot is the thread's alone until it is counted as filled.
    Slot& slot = slots_[tail];
    slot.got = in_.Read(slot.data.get(), chunk_);
    const bool last = !slot.got || *slot.got == 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      filled_++;
    }
    changed_.notify_all();
    if (last) return;
    tail = (tail + 1) % slots_.size();
  }
}

base::Result<size_t> ReadAhead::Read(char* buf, size_t n) {
  if (n == 0) return 0;
  // Once the end or the error has been handed out, the producer has stopped, so each later call
  // repeats that result without waiting.
  if (ended_) return slots_[head_].got;
  {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [this] { return filled_ > 0; });
  }
  Slot& slot = slots_[head_];
  if (!slot.got || *slot.got == 0) {
    ended_ = true;
    return slot.got;
  }
  const size_t take = std::min(n, *slot.got - offset_);
  std::memcpy(buf, slot.data.get() + offset_, take);
  offset_ += take;
  if (offset_ == *slot.got) {
    offset_ = 0;
    head_ = (head_ + 1) % slots_.size();
    {
      std::lock_guard<std::mutex> lock(mu_);
      filled_--;
    }
    changed_.notify_all();
  }
  return take;
}

}  // namespace av::archive
