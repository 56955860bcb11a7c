// Gaussian blur of the retinex surroundings.
#include <opencv2/imgproc.hpp>

#include "vistrel/enhancement.h"

namespace {

// Kernel size for a given sigma, evaluated in single precision as tuned. Below sigma 0.8
// the rule gives sizes of 1, 0 or less; the smallest usable (odd) size, 1, is taken then.
int kernel_size_for(float sigma) {
  const float size = (sigma - 0.8f) / 0.15f + 2.0f;
  // Also rejects NaN, and sizes whose truncation to int would be undefined.
  CV_Assert(size < 2147483648.0f);
  const int truncated = static_cast<int>(size);
  return truncated < 1 ? 1 : truncated;
}

}  // namespace

cv::Mat gaussian_filter(const cv::Mat& image, int ksize, float sigma) {
  if (ksize == 0) ksize = kernel_size_for(sigma);
  const cv::Mat kernel = cv::getGaussianKernel(ksize, static_cast<double>(sigma), CV_64F);
  // The 2-D Gaussian is the outer product kernel * kernel^T, so one pass along each axis
  // gives the same result as the full 2-D filter up to rounding, at a fraction of the cost.
  cv::Mat blurred;
  cv::sepFilter2D(image, blurred, -1, kernel, kernel, cv::Point(-1, -1), 0.0,
                  cv::BORDER_REFLECT_101);
  return blurred;
}
