/*
 * Drives run_jobs with small lambdas in JobCallbacks and checks what its caller can see: the order
 * of deliveries, the number returned, the workers reported as failed, and how tasks overlap. Short
 * sleeps bring about the timings that matter. What the tasks share is atomic or under a mutex,
 * whereas deliver, progress and setup_failed write to plain variables, so the tests rely on
 * run_jobs not making those calls at the same time.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "job_runner.h"

using namespace vistrel_locate;

TEST(JobRunner, DeliversInInputOrderWhateverFinishesFirst) {
  const int count = 40;
  // A task that throws still has its place in the output: its message.
  const int throwing = 13;
  std::vector<int> delivered;
  std::vector<int> progress;
  JobCallbacks callbacks;
  callbacks.task = [](int index, int) {
    // Early indices take longest, so completion order is far from input order.
    std::this_thread::sleep_for(std::chrono::milliseconds((count - index) % 7));
    if (index == throwing) throw std::runtime_error("task failed");
    return std::to_string(index);
  };
  callbacks.deliver = [&](int index, const std::string& text) {
    EXPECT_EQ(text, index == throwing ? "task failed" : std::to_string(index));
    delivered.push_back(index);
  };
  callbacks.progress = [&](int done) { progress.push_back(done); };
  // The throwing task counts as delivered too, so the result is the full 40.
  EXPECT_EQ(run_jobs(count, 3, callbacks), count);
  std::vector<int> expected(count);
  for (int i = 0; i < count; ++i) expected[i] = i;
  EXPECT_EQ(delivered, expected);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), count);
  // Repeated values pass; how often progress is reported is left open, as long as it does not go
  // back and ends at the full count.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(JobRunner, AWorkerThatCannotStartLeavesItsShareToTheOthers) {
  std::atomic<int> worker1_tasks{0};
  std::vector<int> failed_workers;
  int delivered = 0;
  JobCallbacks callbacks;
  callbacks.setup = [](int worker) {
    if (worker == 1) throw std::runtime_error("no memory");
  };
  callbacks.setup_failed = [&](int worker, const std::string& message) {
    failed_workers.push_back(worker);
    EXPECT_EQ(message, "no memory");
  };
  callbacks.task = [&](int, int worker) {
    if (worker == 1) ++worker1_tasks;
    return std::string("x");
  };
  callbacks.deliver = [&](int, const std::string&) { ++delivered; };
  EXPECT_EQ(run_jobs(10, 2, callbacks), 10);
  EXPECT_EQ(delivered, 10);
  // A worker whose setup threw must not be handed a task, so the other one has done all ten.
  EXPECT_EQ(worker1_tasks, 0);
  EXPECT_EQ(failed_workers, std::vector<int>{1});

  // Nobody left: the run ends instead of waiting forever.
  callbacks.setup = [](int) { throw std::runtime_error("no memory"); };
  failed_workers.clear();
  EXPECT_EQ(run_jobs(5, 2, callbacks), 0);
  EXPECT_EQ(failed_workers.size(), 2u);

  // Workers that fail only once worker 0 has done everything are each reported once all
  // the same.
  std::atomic<int> done_by_first{0};
  // Workers 1 and 2 are held in setup until worker 0 has entered its third and last task; the 20
  // ms then give it time to finish, so their failures come when no work is left.
  callbacks.setup = [&](int worker) {
    if (worker == 0) return;
    while (done_by_first < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    throw std::runtime_error("no memory");
  };
  callbacks.task = [&](int, int) {
    ++done_by_first;
    return std::string("x");
  };
  failed_workers.clear();
  EXPECT_EQ(run_jobs(3, 3, callbacks), 3);
  // The two may fail in either order.
  std::sort(failed_workers.begin(), failed_workers.end());
  EXPECT_EQ(failed_workers, (std::vector<int>{1, 2}));
}

TEST(JobRunner, TasksRunAtOnceOnlyAsFarAsTheirMemoryFits) {
  // Budget 100: the 60s run one at a time, two 40s together, and the 150 alone.
  const std::vector<std::uint64_t> costs = {60, 60, 40, 40, 150, 10, 40, 60};
  std::mutex mutex;
  std::uint64_t held = 0, most_held = 0;
  int running = 0;
  bool big_alone = true;
  JobCallbacks callbacks;
  callbacks.cost = [&](int index) { return costs[index]; };
  callbacks.task = [&](int index, int) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      held += costs[index];
      ++running;
      // The 150 is over the budget by itself and is entered as 0 here; big_alone judges it
      // instead.
      most_held = std::max(most_held, costs[index] > 100 ? 0 : held);
    }
    // Keeps the cost held for a while, so that tasks allowed to overlap really do.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> lock(mutex);
    // Checked before the task gives its share back, so whichever of two overlapping tasks ends
    // first notices the other: the 150 sees running at 2, or the 10 sees 160 held.
    if (costs[index] > 100 && running != 1) big_alone = false;
    if (costs[index] <= 100 && held > 100) big_alone = false;
    held -= costs[index];
    --running;
    return std::string("x");
  };
  int delivered = 0;
  callbacks.deliver = [&](int, const std::string&) { ++delivered; };
  // The last argument is the budget that the costs are measured against.
  EXPECT_EQ(run_jobs(static_cast<int>(costs.size()), 4, callbacks, 100), 8);
  EXPECT_EQ(delivered, 8);
  EXPECT_LE(most_held, 100u);
  EXPECT_TRUE(big_alone);
}

TEST(JobRunner, AStopEndsTheRunWithoutStartingMoreTasks) {
  std::atomic<int> started{0};
  std::atomic<bool> stopped{false};
  JobCallbacks callbacks;
  callbacks.task = [&](int, int) {
    ++started;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::string("x");
  };
  // Delivery fails at the third line, as a write to a closed pipe does.
  int delivered = 0;
  callbacks.deliver = [&](int, const std::string&) {
    if (++delivered == 3) stopped = true;
  };
  // stopped is atomic because this may be asked on another thread than the one that delivers.
  callbacks.stop = [&] { return stopped.load(); };
  const int count = 1000;
  // Only fewer than 1000 is asked for, since tasks already running at the stop may still finish
  // and the exact number depends on timing.
  EXPECT_LT(run_jobs(count, 2, callbacks), count);
  EXPECT_LT(started, count);
}
