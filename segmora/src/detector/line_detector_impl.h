#pragma once

#include <vector>

#include <torch/script.h>
#include <opencv2/core.hpp>

#include "segmora/line_detector.h"

// The implementation record behind LineDetector: the three loaded networks and a copy of
// the settings. Members are destroyed in reverse order (angle_head, df_head, backbone).
struct LineDetectorImpl {
  torch::jit::Module backbone;
  torch::jit::Module df_head;
  torch::jit::Module angle_head;
  LineDetector::Config config;

  // Runs the networks on `image` and returns the segments of the fields they predict
  // (network_inference.cc; construction and loading are in line_detector.cc).
  std::vector<cv::Vec4f> detect(const cv::Mat& image);
};
