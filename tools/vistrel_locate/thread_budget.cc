#include "thread_budget.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include <ATen/Parallel.h>
#include <opencv2/core.hpp>

namespace vistrel_locate {

int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

ThreadBudget plan_threads(int requested_jobs, int photo_count, int cores) {
  ThreadBudget budget;
  cores = std::max(1, cores);
  budget.workers = std::max(1, std::min({requested_jobs, photo_count, cores}));
  const int share = std::max(1, cores / budget.workers);
  budget.torch_threads = std::min(share, kMaxTorchThreadsPerWorker);
  // OpenCV's pool is one for the process and serves one caller at a time; the others run
  // their loops on their own thread, so a worker's share is the right size for it.
  budget.opencv_threads = share;
  return budget;
}

void apply_thread_limit(const ThreadBudget& budget) {
  at::set_num_threads(budget.torch_threads);
  cv::setNumThreads(budget.opencv_threads);
}

std::uint64_t photo_memory_budget(std::uint64_t available) {
  if (available == 0) return 0;
  return available > kReservedBytes ? available - kReservedBytes : 1;
}

int photos_fitting(std::vector<std::uint64_t> costs, std::uint64_t budget) {
  if (budget == 0) return std::max<int>(1, static_cast<int>(costs.size()));
  std::sort(costs.begin(), costs.end());
  std::uint64_t held = 0;
  int count = 0;
  for (const std::uint64_t cost : costs) {
    if (cost > budget - held) break;
    held += cost;
    ++count;
  }
  return std::max(1, count);
}

}  // namespace vistrel_locate
