// Two detections on two threads at once, each against the same detection made alone: the
// callers share the process-wide state of the detector core and OpenCV's thread pool that its
// parallel loops run on.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lsd/detect_segments.h"

TEST(DetectSegments, ConcurrentDetectionsGiveTheSingleThreadResults) {
  cv::Mat a(120, 160, CV_8UC1, cv::Scalar(0));
  cv::rectangle(a, cv::Rect(20, 30, 100, 60), cv::Scalar(220), cv::FILLED);
  cv::Mat b(140, 100, CV_8UC1, cv::Scalar(30));
  cv::line(b, cv::Point(5, 130), cv::Point(95, 10), cv::Scalar(250), 5);
  // Without smoothing the staircase of a hard diagonal breaks into 45 and 90 degree pieces.
  cv::GaussianBlur(b, b, cv::Size(5, 5), 1.5);
  const auto run = [](const cv::Mat& m) {
    return detect_segments(m, 1.0, 0.6, 0.0, cv::Mat(), cv::Mat(), false);
  };
  std::vector<cv::Vec4f> ra;
  std::vector<cv::Vec4f> rb;
  std::thread ta([&] { ra = run(a); });
  std::thread tb([&] { rb = run(b); });
  ta.join();
  tb.join();
  EXPECT_FALSE(ra.empty());
  EXPECT_FALSE(rb.empty());
  EXPECT_TRUE(ra == run(a));
  EXPECT_TRUE(rb == run(b));
}
