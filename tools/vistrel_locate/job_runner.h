#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vistrel_locate {

// Runs task(index, worker) for every index in [0, count) on `workers` threads, each worker
// taking the next index as it becomes free. deliver(index, text) is called on the calling
// thread, strictly in index order, as soon as every earlier index is done; progress(done)
// after every completion. setup(worker) runs first on each worker's own thread; a worker
// whose setup throws is reported through setup_failed(worker, message) and takes no task,
// while the others carry on (worker 0 is expected to be set up by the caller).
// cost(index), when given, is the memory task `index` will hold, asked on the worker before
// the task: tasks run at once only as far as their costs fit the budget (MemoryGate).
// stop(), when given and true, ends the run early: no task starts after it.
struct JobCallbacks {
  std::function<void(int worker)> setup;
  std::function<void(int worker, const std::string& message)> setup_failed;
  std::function<std::string(int index, int worker)> task;
  std::function<void(int index, const std::string& text)> deliver;
  std::function<void(int done)> progress;
  std::function<std::uint64_t(int index)> cost;
  std::function<bool()> stop;
};

// Returns how many indices were delivered: `count`, unless every worker failed its setup
// or the run was stopped. `memory_budget` bounds the tasks' costs held at once (0: none).
int run_jobs(int count, int workers, const JobCallbacks& callbacks,
             std::uint64_t memory_budget = 0);

}  // namespace vistrel_locate
