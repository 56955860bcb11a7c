#pragma once

#include <functional>
#include <string>

namespace vistrel_locate {

// Runs task(index, worker) for every index in [0, count) on `workers` threads, each worker
// taking the next index as it becomes free. deliver(index, text) is called on the calling
// thread, strictly in index order, as soon as every earlier index is done; progress(done)
// after every completion. setup(worker) runs first on each worker's own thread; a worker
// whose setup throws is reported through setup_failed(worker, message) and takes no task,
// while the others carry on (worker 0 is expected to be set up by the caller).
struct JobCallbacks {
  std::function<void(int worker)> setup;
  std::function<void(int worker, const std::string& message)> setup_failed;
  std::function<std::string(int index, int worker)> task;
  std::function<void(int index, const std::string& text)> deliver;
  std::function<void(int done)> progress;
};

// Returns how many indices were delivered: `count`, unless every worker failed its setup.
int run_jobs(int count, int workers, const JobCallbacks& callbacks);

}  // namespace vistrel_locate
