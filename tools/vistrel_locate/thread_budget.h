#pragma once

namespace vistrel_locate {

// How the machine's cores are shared out between photo workers.
struct ThreadBudget {
  int workers = 1;             // photos in flight at once
  int threads_per_worker = 1;  // LibTorch and OpenCV threads each worker may use
};

// Cores this process may run on (its CPU affinity), at least 1.
int available_cores();

// At most `requested_jobs` workers, never more than there are photos, and
// workers x threads_per_worker never above `cores`.
ThreadBudget plan_threads(int requested_jobs, int photo_count, int cores);

// Caps LibTorch's intra-op threads and OpenCV's thread pool. LibTorch's OpenMP pool keeps
// its size per calling thread, so every worker calls this on its own thread.
void apply_thread_limit(int threads);

}  // namespace vistrel_locate
