#include <sched.h>

#include <cstdint>
#include <thread>
#include <vector>

#include <ATen/Parallel.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "board_locator/working_memory.h"
#include "thread_budget.h"

using namespace vistrel_locate;

TEST(ThreadBudget, WorkersTimesThreadsStayWithinTheCores) {
  struct Case {
    int jobs, photos, cores, workers, torch, opencv;
  };
  const Case cases[] = {
      {8, 50, 15, 8, 1, 1}, {3, 50, 15, 3, 2, 5}, {8, 2, 15, 2, 2, 7}, {1, 50, 15, 1, 2, 15},
      {32, 50, 4, 4, 1, 1}, {4, 0, 4, 1, 2, 4},   {1, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.jobs << " jobs, " << c.photos << " photos, " << c.cores << " cores");
    const ThreadBudget budget = plan_threads(c.jobs, c.photos, c.cores);
    EXPECT_EQ(budget.workers, c.workers);
    EXPECT_EQ(budget.torch_threads, c.torch);
    EXPECT_EQ(budget.opencv_threads, c.opencv);
    EXPECT_LE(budget.workers * budget.torch_threads, c.cores);
    EXPECT_LE(budget.workers * budget.opencv_threads, c.cores);
  }
}

TEST(ThreadBudget, CoresAreTheOnesThisThreadMayRunOn) {
  // Pinned to one CPU (as `taskset -c 0` pins a run), one core, not the machine's count.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &before)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int cores = available_cores();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(cores, 1);
  EXPECT_EQ(available_cores(), CPU_COUNT(&before));
}

// The workers rely on this: the limits are set once, on the main thread, and every thread
// started afterwards works within them without setting them itself.
TEST(ThreadBudget, LimitsSetOnceHoldOnThreadsStartedLater) {
  const int torch_before = at::get_num_threads();
  const int opencv_before = cv::getNumThreads();
  ThreadBudget budget;
  budget.workers = 2;
  budget.torch_threads = 1;
  budget.opencv_threads = 3;
  apply_thread_limit(budget);
  int torch_seen = 0;
  int opencv_seen = 0;
  std::thread worker([&] {
    torch_seen = at::get_num_threads();
    opencv_seen = cv::getNumThreads();
  });
  worker.join();
  at::set_num_threads(torch_before);
  cv::setNumThreads(opencv_before);
  EXPECT_EQ(torch_seen, 1);
  EXPECT_EQ(opencv_seen, 3);
}

TEST(ThreadBudget, PhotosRunAtOnceAsFarAsTheAvailableMemoryHoldsThem) {
  // 8000 x 6000 photos at 80 bytes a pixel: 3.84 GB each.
  const std::uint64_t large = vistrel::working_memory_bytes(48'000'000);
  EXPECT_EQ(large, 3'840'000'000u);
  EXPECT_EQ(vistrel::working_memory_bytes(UINT64_MAX / 2), UINT64_MAX);
  struct Case {
    std::uint64_t available;
    std::vector<std::uint64_t> costs;
    int fitting;
  };
  const Case cases[] = {
      {16'000'000'000, std::vector<std::uint64_t>(8, large), 4},
      {8'000'000'000, std::vector<std::uint64_t>(8, large), 2},
      {2'000'000'000, std::vector<std::uint64_t>(8, large), 1},  // one at a time, alone
      {8'000'000'000, {large, 10, 10, large, 10, large}, 5},     // two large, three small
      {0, std::vector<std::uint64_t>(8, large), 8},              // memory unknown
      {100, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    EXPECT_EQ(photos_fitting(c.costs, photo_memory_budget(c.available)), c.fitting);
  }
  EXPECT_EQ(photo_memory_budget(16'000'000'000), 16'000'000'000 - kReservedBytes);
  EXPECT_EQ(photo_memory_budget(1000), 1u);  // exhausted, yet photos run one at a time
  EXPECT_GT(vistrel::available_memory_bytes(), 0u);
}
