// Single- and multi-scale retinex of an intensity plane.
#include <opencv2/imgproc.hpp>

#include "enhancement/retinex.h"
#include "vistrel/enhancement.h"

namespace vistrel {

namespace {

// 1 / ln 10 rounded to single precision, applied as a double scale.
constexpr double kLog10OfE = 0.4342944920063019;

}  // namespace

cv::Mat log10_of(const cv::Mat& plane) {
  cv::Mat as_float;
  plane.convertTo(as_float, CV_32F, 1.0, 0.0);
  cv::Mat natural;
  cv::log(as_float, natural);
  cv::Mat result;
  natural.convertTo(result, CV_32F, kLog10OfE, 0.0);
  return result;
}

cv::Mat retinex_of_surround(const cv::Mat& intensity, const cv::Mat& blurred) {
  cv::Mat surround;
  // The 1 is added after the blur, so the surround's logarithm stays defined.
  cv::add(blurred, cv::Scalar::all(1.0), surround);
  cv::Mat result;
  cv::subtract(log10_of(intensity), log10_of(surround), result);
  return result;
}

cv::Mat multi_scale_retinex_with(const cv::Mat& intensity, const std::vector<float>& sigmas,
                                 Blur blur) {
  cv::Mat sum = cv::Mat::zeros(intensity.size(), CV_32FC1);
  for (const float sigma : sigmas) {
    cv::add(sum, retinex_of_surround(intensity, blur(intensity, 0, sigma)), sum);
  }
  cv::Mat mean;
  cv::divide(sum, cv::Scalar::all(static_cast<double>(sigmas.size())), mean);
  cv::Mat normalised;
  cv::normalize(mean, normalised, 0.0, 255.0, cv::NORM_MINMAX, CV_8U);
  return normalised;
}

}  // namespace vistrel

cv::Mat single_scale_retinex(const cv::Mat& intensity, float sigma) {
  return vistrel::retinex_of_surround(intensity, gaussian_filter(intensity, 0, sigma));
}

cv::Mat multi_scale_retinex(const cv::Mat& intensity, const std::vector<float>& sigmas) {
  return vistrel::multi_scale_retinex_with(intensity, sigmas, gaussian_filter);
}
