// The Gaussian blur in its plainest form: one cv::sepFilter2D over the whole image.
#include "enhancement/gaussian_filter_reference.h"

#include <opencv2/imgproc.hpp>

#include "enhancement/gaussian_filter.h"

namespace vistrel {

cv::Mat gaussian_filter_reference(const cv::Mat& image, int ksize, float sigma) {
  if (ksize == 0) ksize = gaussian_kernel_size(sigma);
  const cv::Mat kernel = cv::getGaussianKernel(ksize, static_cast<double>(sigma), CV_64F);
  // The 2-D Gaussian is the outer product kernel * kernel^T: one pass along each axis.
  cv::Mat blurred;
  cv::sepFilter2D(image, blurred, -1, kernel, kernel, cv::Point(-1, -1), 0.0,
                  cv::BORDER_REFLECT_101);
  return blurred;
}

}  // namespace vistrel
