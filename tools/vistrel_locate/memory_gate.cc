/*
 * Shares a memory budget among threads: acquire draws a ticket and sleeps until its turn comes and
 * its bytes fit, and release must return the same amount.
 */
#include "memory_gate.h"

namespace vistrel_locate {

MemoryGate::MemoryGate(std::uint64_t budget) : budget_(budget) {}

void MemoryGate::acquire(std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  changed_.wait(lock, [&] {
    // An oversized holder leaves held_ above budget_; testing that first keeps the unsigned
    // subtraction from wrapping.
    return ticket == serving_ &&
           (budget_ == 0 || holders_ == 0 || (held_ <= budget_ && bytes <= budget_ - held_));
  });
  ++serving_;
  held_ += bytes;
  ++holders_;
  // The next ticket may fit already, without waiting for a release.
  changed_.notify_all();
}

void MemoryGate::release(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ -= bytes;
  --holders_;
  changed_.notify_all();
}

}  // namespace vistrel_locate
