#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vistrel_locate {

// Admits pieces of work by their memory cost: at once, at most as many as the budget
// holds, in the order they ask. One that alone is over the budget waits until nothing else
// runs and then runs alone; the ones after it wait for it, so it cannot be passed over for
// ever.
class MemoryGate {
 public:
  explicit MemoryGate(std::uint64_t budget);  // 0: no limit

  // Blocks until `bytes` may be held.
  void acquire(std::uint64_t bytes);
  void release(std::uint64_t bytes);

 private:
  const std::uint64_t budget_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t held_ = 0;
  int holders_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace vistrel_locate
