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
  budget.threads_per_worker = std::max(1, cores / budget.workers);
  return budget;
}

void apply_thread_limit(int threads) {
  at::set_num_threads(threads);
  cv::setNumThreads(threads);
}

}  // namespace vistrel_locate
