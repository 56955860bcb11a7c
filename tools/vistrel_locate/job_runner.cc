#include "job_runner.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "memory_gate.h"

namespace vistrel_locate {

int run_jobs(int count, int workers, const JobCallbacks& callbacks, std::uint64_t memory_budget) {
  MemoryGate gate(memory_budget);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<std::string>> results(count);
  std::vector<std::pair<int, std::string>> failed_setups;
  int done = 0;
  int finished_workers = 0;
  std::atomic<int> next{0};

  auto work = [&](int worker) {
    bool ready = true;
    try {
      if (callbacks.setup) callbacks.setup(worker);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mutex);
      failed_setups.emplace_back(worker, e.what());
      ready = false;
    }
    while (ready) {
      if (callbacks.stop && callbacks.stop()) break;
      const int index = next.fetch_add(1);
      if (index >= count) break;
      std::uint64_t cost = 0;
      if (callbacks.cost) {
        try {
          cost = callbacks.cost(index);
        } catch (const std::exception&) {
          cost = 0;  // the task finds out what is wrong and reports it
        }
      }
      gate.acquire(cost);
      // Waiting for memory can take long: a stop meanwhile still holds.
      if (callbacks.stop && callbacks.stop()) {
        gate.release(cost);
        break;
      }
      // The task reports its own failures in its text; anything escaping is a bug, but
      // it must not leave the main thread waiting for an index forever.
      std::string text;
      try {
        text = callbacks.task(index, worker);
      } catch (const std::exception& e) {
        text = e.what();
      }
      gate.release(cost);
      std::lock_guard<std::mutex> lock(mutex);
      results[index] = std::move(text);
      ++done;
      changed.notify_one();
    }
    std::lock_guard<std::mutex> lock(mutex);
    ++finished_workers;
    changed.notify_one();
  };

  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) threads.emplace_back(work, w);

  int delivered = 0;
  int reported_done = 0;
  std::size_t reported_failures = 0;
  std::unique_lock<std::mutex> lock(mutex);
  while (delivered < count) {
    changed.wait(lock, [&] {
      return (delivered < count && results[delivered].has_value()) || done != reported_done ||
             failed_setups.size() != reported_failures || finished_workers == workers;
    });
    while (failed_setups.size() > reported_failures) {
      auto failure = failed_setups[reported_failures++];
      lock.unlock();
      if (callbacks.setup_failed) callbacks.setup_failed(failure.first, failure.second);
      lock.lock();
    }
    std::vector<std::pair<int, std::string>> ready;
    while (delivered < count && results[delivered].has_value()) {
      ready.emplace_back(delivered, std::move(*results[delivered]));
      results[delivered].reset();
      ++delivered;
    }
    const int now_done = done;
    const bool all_gone = finished_workers == workers;
    lock.unlock();
    for (const auto& [index, text] : ready) callbacks.deliver(index, text);
    if (now_done != reported_done && callbacks.progress) callbacks.progress(now_done);
    reported_done = now_done;
    lock.lock();
    // Every worker failed its setup, or the run was stopped: nobody is left to do the rest.
    if (all_gone && delivered < count && !results[delivered].has_value()) break;
  }
  lock.unlock();
  for (std::thread& t : threads) t.join();
  // A worker may fail its setup after the others have already done everything.
  for (std::size_t i = reported_failures; i < failed_setups.size(); ++i) {
    if (callbacks.setup_failed)
      callbacks.setup_failed(failed_setups[i].first, failed_setups[i].second);
  }
  return delivered;
}

}  // namespace vistrel_locate
