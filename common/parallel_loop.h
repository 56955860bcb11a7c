#pragma once

// cv::parallel_for_ for the loops of vistrel and segmora, with the hand-over between the
// calling thread and OpenCV's workers made visible to ThreadSanitizer.
//
// OpenCV passes the loop body to TBB's workers and waits for them inside TBB, which is not
// instrumented: ThreadSanitizer then sees the caller write the body (and the images the body
// reads) and a worker read them with nothing ordering the two, and likewise a worker's output
// and the caller's later read of it. A release store before the loop starts, an acquire load
// when a worker takes a range, a release increment when it finishes and an acquire load
// after the loop put those orderings where the tool can see them. They cost a few atomic
// operations per range and change nothing else.

#include <atomic>

#include <opencv2/core.hpp>

namespace vistrel_parallel {

template <typename Body>
class PublishedLoop : public cv::ParallelLoopBody {
 public:
  explicit PublishedLoop(const Body& body) : body_(body) {
    published_.store(true, std::memory_order_release);
  }

  void operator()(const cv::Range& range) const override {
    (void)published_.load(std::memory_order_acquire);
    body_(range);
    finished_.fetch_add(1, std::memory_order_release);
  }

  void join() const { (void)finished_.load(std::memory_order_acquire); }

 private:
  const Body& body_;
  std::atomic<bool> published_{false};
  mutable std::atomic<int> finished_{0};
};

// Runs body(range) over parts of `range` on OpenCV's thread pool, as cv::parallel_for_ does.
template <typename Body>
void parallel_for(const cv::Range& range, const Body& body, double nstripes = -1.0) {
  const PublishedLoop<Body> loop(body);
  cv::parallel_for_(range, loop, nstripes);
  loop.join();
}

}  // namespace vistrel_parallel
