#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "transformation_test_peer.h"
#include "vistrel/enhancement.h"
#include "vistrel/transformation.h"

namespace bench {

// The grey image get_transformation_from_photo gives the detector for `photo`: the
// contrast step, the enhancement, then the grey of the RGB weights, as the pipeline runs them.
inline cv::Mat detector_grey(Transformation& t, const cv::Mat& photo) {
  const cv::Mat contrast = TransformationTestPeer::increase_contrast(t, photo, 1.0f, 0.0f);
  const cv::Mat enhanced = enhance_image(contrast, std::vector<float>{25.0f});
  cv::Mat grey;
  cv::cvtColor(enhanced, grey, cv::COLOR_RGB2GRAY);
  return grey;
}

}  // namespace bench
