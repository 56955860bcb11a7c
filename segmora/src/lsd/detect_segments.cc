#include "lsd/detect_segments.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "lsd/line_segment_detection.h"

namespace {

constexpr double kQuant = 2.0;
constexpr double kAngleTolerance = 22.5;
constexpr double kMinLogNfa = 0.0;

bool matches(const cv::Mat& field, const cv::Mat& image) {
  return field.rows == image.rows && field.cols == image.cols && field.type() == CV_64FC1;
}

// The core reads dense row-major blocks; a view into a larger matrix is copied first, the
// caller's matrix is never touched.
cv::Mat continuous(const cv::Mat& m) { return m.isContinuous() ? m : m.clone(); }

// A NaN or an infinity would reach integer conversions deep in the core. (cv::checkRange
// would also refuse the largest finite double.)
void require_finite(const cv::Mat& m, const char* message) {
  for (int y = 0; y < m.rows; ++y) {
    const double* row = m.ptr<double>(y);
    for (int x = 0; x < m.cols; ++x) {
      if (!std::isfinite(row[x])) throw std::runtime_error(message);
    }
  }
}

}  // namespace

std::vector<cv::Vec4f> detect_segments(const cv::Mat& image, double scale, double sigma_scale,
                                       double density_th, const cv::Mat& gradnorm,
                                       const cv::Mat& gradangle, bool nfa_on_image_gradient) {
  if (image.empty()) throw std::runtime_error("Error: Empty input image");
  if (image.type() != CV_8UC1 && image.type() != CV_64FC1) {
    throw std::runtime_error("Error: Input image must be CV_64F or CV_8U");
  }
  if (!gradnorm.empty() && !matches(gradnorm, image)) {
    throw std::runtime_error(kGradnormMismatch);
  }
  if (!gradangle.empty() && !matches(gradangle, image)) {
    throw std::runtime_error(kGradangleMismatch);
  }
  // Only a pair of fields is used (one alone is ignored, both then come from the image), so
  // only a pair is refused at another scale; a scale out of its range is the driver's to
  // report, as it is without fields.
  if (!gradnorm.empty() && !gradangle.empty() && scale > 0.0 && scale != 1.0) {
    throw std::runtime_error("Error: Supplied gradient fields need scale 1.0");
  }
  if (image.type() == CV_64FC1) {
    require_finite(image, "Error: Input image holds a NaN or an infinity");
  }
  if (!gradnorm.empty()) require_finite(gradnorm, "Error: Gradnorm holds a NaN or an infinity");
  if (!gradangle.empty()) {
    require_finite(gradangle, "Error: Gradangle holds a NaN or an infinity");
  }

  cv::Mat grey;
  if (image.type() == CV_8UC1) {
    image.convertTo(grey, CV_64F, 1.0, 0.0);
  } else {
    grey = continuous(image);
  }
  const cv::Mat norm = gradnorm.empty() ? cv::Mat() : continuous(gradnorm);
  const cv::Mat angle = gradangle.empty() ? cv::Mat() : continuous(gradangle);

  int count = 0;
  double* tuples = line_segment_detection(
      &count, grey.ptr<double>(), grey.cols, grey.rows, scale, sigma_scale, kQuant, kAngleTolerance,
      kMinLogNfa, density_th, nfa_on_image_gradient, norm.empty() ? nullptr : norm.ptr<double>(),
      angle.empty() ? nullptr : angle.ptr<double>());

  std::vector<cv::Vec4f> segments;
  segments.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const double* t = tuples + static_cast<size_t>(i) * 7;
    segments.emplace_back(static_cast<float>(t[0]), static_cast<float>(t[1]),
                          static_cast<float>(t[2]), static_cast<float>(t[3]));
  }
  free(tuples);
  return segments;
}
