// The straightforward enhancement: one whole-image OpenCV operation per step.
#include "enhancement/image_enhancement_reference.h"

#include <opencv2/imgproc.hpp>

#include "enhancement/gaussian_filter_reference.h"
#include "enhancement/retinex.h"
#include "vistrel/enhancement.h"

namespace vistrel {

cv::Mat enhance_image_reference(const cv::Mat& image, const std::vector<float>& sigmas) {
  CV_Assert(!image.empty() && image.type() == CV_8UC3 && !sigmas.empty());

  cv::Mat as_float;
  image.convertTo(as_float, CV_32F, 1.0, 0.0);
  std::vector<cv::Mat> planes;
  cv::split(as_float, planes);

  // Intensity, kept at least 1 so that its logarithm is defined. Each step is a float
  // operation of its own (in particular an exact division by 3, not a scale by 1/3).
  cv::Mat intensity;
  cv::add(planes[0], planes[1], intensity);
  cv::add(intensity, planes[2], intensity);
  cv::divide(intensity, cv::Scalar::all(3.0), intensity);
  cv::add(intensity, cv::Scalar::all(1.0), intensity);

  const cv::Mat retinex = multi_scale_retinex_with(intensity, sigmas, gaussian_filter_reference);
  const cv::Mat balanced = color_balance(retinex);

  cv::Mat brightest;
  cv::max(planes[0], planes[1], brightest);
  cv::max(brightest, planes[2], brightest);
  cv::add(brightest, cv::Scalar::all(1.0), brightest);

  // One gain for all three channels keeps the pixel's chromaticity. 256 / (max + 1) bounds
  // it so that the brightest channel stays below 256.
  cv::Mat balanced_float;
  balanced.convertTo(balanced_float, CV_32F, 1.0, 0.0);
  cv::Mat bound, carried, gain;
  cv::divide(256.0, brightest, bound);
  cv::divide(balanced_float, intensity, carried);
  cv::min(bound, carried, gain);

  for (cv::Mat& plane : planes) {
    cv::multiply(gain, plane, plane);
    cv::threshold(plane, plane, 255.0, 255.0, cv::THRESH_TRUNC);
    cv::threshold(plane, plane, 0.0, 0.0, cv::THRESH_TOZERO);
  }
  cv::Mat merged;
  cv::merge(planes, merged);
  cv::Mat result;
  merged.convertTo(result, CV_8U, 1.0, 0.0);
  return result;
}

}  // namespace vistrel
