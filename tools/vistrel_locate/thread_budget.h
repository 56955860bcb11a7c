#pragma once

#include <cstdint>
#include <vector>

namespace vistrel_locate {

// How the machine's cores are shared out between photo workers.
struct ThreadBudget {
  int workers = 1;         // photos in flight at once
  int torch_threads = 1;   // LibTorch intra-op threads of each worker
  int opencv_threads = 1;  // OpenCV's thread pool
};

// The default networks are chains of small operations: past two threads, LibTorch's OpenMP
// fork and join costs more than it gains, and on a busy machine many times more (a 640 x 480
// photo took 0.3 s with one thread and 5 s with fifteen on a loaded 15-core host).
constexpr int kMaxTorchThreadsPerWorker = 2;

// Cores this process may run on (its CPU affinity), at least 1.
int available_cores();

// At most `requested_jobs` workers, never more than there are photos or cores; each worker's
// share of the cores for OpenCV, at most kMaxTorchThreadsPerWorker of it for LibTorch, so
// that workers x threads never exceeds `cores`.
ThreadBudget plan_threads(int requested_jobs, int photo_count, int cores);

// Sets LibTorch's intra-op threads and OpenCV's thread pool, for the whole process: call it
// once, before any worker starts. A thread LibTorch has not seen yet takes this count at its
// first parallel operation. Neither setting is safe to change while another thread runs a
// parallel loop (OpenCV, for one, rebuilds its pool under that loop).
void apply_thread_limit(const ThreadBudget& budget);

// Kept back from the memory available at the start for the rest of the process: the
// networks each further worker loads, the libraries' caches, the output buffers.
constexpr std::uint64_t kReservedBytes = 200'000'000;

// What the photos of a run may hold at once: `available` less kReservedBytes (at least
// 1 byte, so that a known but exhausted memory still runs photos one at a time), or 0 (no
// limit) when `available` is unknown (0).
std::uint64_t photo_memory_budget(std::uint64_t available);

// The most photos of these memory costs that can ever run at once within `budget` (the
// cheapest ones together), at least 1; with a budget of 0 (no limit), all of them. More
// workers than this would only wait, so they are not started and their cores are shared
// out among the others.
int photos_fitting(std::vector<std::uint64_t> costs, std::uint64_t budget);

}  // namespace vistrel_locate
