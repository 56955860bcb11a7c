// Gaussian blur of the retinex surroundings.
#include <opencv2/imgproc.hpp>

#include "parallel_loop.h"

#include "enhancement/fma_gaussian_passes.h"
#include "enhancement/gaussian_filter.h"
#include "vistrel/enhancement.h"

namespace vistrel {

namespace {

void separable_blur(const cv::Mat& image, cv::Mat& blurred, const cv::Mat& kernel_x,
                    const cv::Mat& kernel_y) {
  cv::sepFilter2D(image, blurred, -1, kernel_x, kernel_y, cv::Point(-1, -1), 0.0,
                  cv::BORDER_REFLECT_101);
}

// Applies one pass to row strips in parallel. Each strip is a view into the whole plane, and
// without BORDER_ISOLATED OpenCV reads the rows beyond a view from the plane itself, so a strip
// sees its real neighbours and only the plane's own edges are reflected: every output row is
// the one that a single call over the whole plane gives.
void separable_blur_in_strips(const cv::Mat& image, cv::Mat& blurred, const cv::Mat& kernel_x,
                              const cv::Mat& kernel_y) {
  blurred.create(image.size(), image.type());
  const int strips = std::max(1, std::min(image.rows, 8 * cv::getNumThreads()));
  vistrel_parallel::parallel_for(
      cv::Range(0, image.rows),
      [&](const cv::Range& rows) {
        cv::Mat out = blurred.rowRange(rows.start, rows.end);
        separable_blur(image.rowRange(rows.start, rows.end), out, kernel_x, kernel_y);
      },
      strips);
}

bool is_symmetric(const cv::Mat& kernel) {
  const int taps = kernel.rows * kernel.cols;
  for (int k = 0; k < taps / 2; ++k) {
    if (kernel.at<double>(k) != kernel.at<double>(taps - 1 - k)) return false;
  }
  return true;
}

// The general path: one cv::sepFilter2D over the whole image, for every input the faster
// paths below cannot reproduce bit for bit. The 2-D Gaussian is the outer product
// kernel * kernel^T, so one pass along each axis gives the full 2-D filter up to rounding.
void blur_in_one_call(const cv::Mat& image, const cv::Mat& kernel, cv::Mat& blurred) {
  separable_blur(image, blurred, kernel, kernel);
}

}  // namespace

int gaussian_kernel_size(float sigma) {
  // Evaluated in single precision as tuned. Below sigma 0.8 the rule gives sizes of 1, 0 or
  // less; the smallest usable (odd) size, 1, is taken then.
  const float size = (sigma - 0.8f) / 0.15f + 2.0f;
  // Also rejects NaN, and sizes whose truncation to int would be undefined.
  CV_Assert(size < 2147483648.0f);
  // Checked before the truncation, which a very negative size would leave undefined.
  if (size < 1.0f) return 1;
  return static_cast<int>(size);
}

void gaussian_filter_into(const cv::Mat& image, int ksize, float sigma, cv::Mat& work,
                          cv::Mat& blurred) {
  // A view into a larger matrix reads that matrix beyond its edges, which the strips of an
  // intermediate plane of the view's own size could not; other depths would round between
  // the passes; and with an even kernel, which reaches one row further up than down, OpenCV
  // takes the rows beyond a view differently from those beyond the plane's edge. All of
  // these keep the single call.
  if (ksize == 0) ksize = gaussian_kernel_size(sigma);
  const cv::Mat kernel = cv::getGaussianKernel(ksize, static_cast<double>(sigma), CV_64F);
  const int depth = image.depth();
  if (image.empty() || image.isSubmatrix() || (depth != CV_32F && depth != CV_64F) ||
      ksize % 2 == 0) {
    blur_in_one_call(image, kernel, blurred);
    return;
  }
  // A single float plane takes the FMA passes, which give OpenCV's bits several times
  // faster. Below 7 taps OpenCV's row pass takes other kernels, and only a symmetric kernel
  // has its column pass add the rows in pairs, so those stay with OpenCV's passes below, as
  // do several channels, double planes and machines where the FMA passes do not reproduce
  // OpenCV.
  if (depth == CV_32F && image.channels() == 1 && ksize >= 7 && is_symmetric(kernel) &&
      fma_gaussian_passes_available()) {
    fma_gaussian_passes(image, kernel, work, blurred);
    return;
  }
  // sepFilter2D filters the rows into a buffer of the image's own depth (float or double)
  // and then the columns of that buffer. Running the two passes one after the other, each
  // with a one-tap identity for the other axis (x * 1 + 0 is exact), stores that same buffer
  // in a plane in between, so the result is the single call's bit for bit, while each strip
  // of the column pass only copies, not filters, the rows it borrows from its neighbours.
  const cv::Mat identity(1, 1, CV_64F, cv::Scalar(1.0));
  separable_blur_in_strips(image, work, kernel, identity);
  separable_blur_in_strips(work, blurred, identity, kernel);
}

}  // namespace vistrel

cv::Mat gaussian_filter(const cv::Mat& image, int ksize, float sigma) {
  cv::Mat work, blurred;
  vistrel::gaussian_filter_into(image, ksize, sigma, work, blurred);
  return blurred;
}
