#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "segmora/export.h"

struct LineDetectorImpl;

// Settings of a LineDetector. Declared outside the class (and reachable as
// LineDetector::Config) so that its member initialisers can serve as the default argument
// of the LineDetector constructor.
struct LineDetectorConfig {
  // Carried with the settings; no operation of the detector reads it.
  bool reserved = true;
  // true: detected segments pass through the outlier filter ("normal" thresholds);
  // false: every segment the detector core finds is returned.
  bool filter_outliers = true;
  // Pixels whose magnitude (5 - predicted distance, in pixels) is strictly below this
  // value get no level-line orientation; nor do pixels of magnitude 0 (a distance of 5 or
  // more, or not a finite number), whatever the threshold.
  float gradnorm_threshold = 3.0f;
  // Validate segments (NFA) against the orientation of the image's own gradient instead
  // of the predicted field.
  bool nfa_on_image_gradient = true;
};

// Learned line-segment detector: three TorchScript networks (a backbone, a distance-field
// head and an angle head) predict a distance-to-line field and a line-angle field, which
// drive an a-contrario line segment detector. Runs on the CPU, on the caller's thread.
// Not copyable; one object serves one call at a time.
class SEGMORA_EXPORT LineDetector {
 public:
  using Config = LineDetectorConfig;

  // Loads model_dir + "/backbone.pt", "/df_head.pt" and "/angle_head.pt" (in that order,
  // the directory string used unchanged) onto the CPU and switches them to evaluation mode.
  // Throws std::runtime_error("Error loading model: " + LibTorch's message) on the first
  // file that fails; nothing is left allocated then. The first detector of the process
  // lowers LibTorch's intra-op thread count (process-wide) to the CPUs the process may run
  // on, when that count is still LibTorch's default, which ignores taskset and cpusets; any
  // other count (at::set_num_threads, OMP_NUM_THREADS) is kept.
  explicit LineDetector(const Config& config = Config(), const std::string& model_dir = "");
  ~LineDetector();

  LineDetector(const LineDetector&) = delete;
  LineDetector& operator=(const LineDetector&) = delete;

  // Finds straight segments in a one-channel image (CV_8UC1, or CV_64FC1 with values in
  // 0 ... 255). Returns (x1, y1, x2, y2) per segment in pixels of `image`, pixel centres at
  // integer coordinates, x right and y down. The image is never modified.
  // Throws std::runtime_error: "Error detecting lines: " + LibTorch's message when a
  // network fails, and the "Error: ..." messages of the segment detector for an image of
  // another type or fields of another size.
  std::vector<cv::Vec4f> detect(const cv::Mat& image);

 private:
  std::unique_ptr<LineDetectorImpl> impl;
};
