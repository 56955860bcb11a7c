#include "detector/angle_field.h"
#include "detector/circular_gap.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "parallel_loop.h"

#include "lsd/angle_undefined.h"

// Every step here is a function of one pixel (and of its 2x2 window for the gradient), so the
// rows run in parallel and each pixel goes through all the steps at once; the arithmetic of
// each step, float and double alike, is that of the whole-image form in
// angle_field_reference.cc.

namespace {

template <typename Body>
void for_each_row(int rows, Body&& body) {
  vistrel_parallel::parallel_for(cv::Range(0, rows), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) body(i);
  });
}

// The normal angle in the element type the alignment reads it in.
cv::Mat as_float(const cv::Mat& normal_angle) {
  if (normal_angle.type() == CV_32FC1) return normal_angle;
  cv::Mat A;
  normal_angle.convertTo(A, CV_32F);
  return A;
}

// A normal angle of another size than the image fails with the image library's error of
// the first elementwise step of the whole-image form.
void require_gradient_size(const cv::Mat& theta, const cv::Mat& normal) {
  if (normal.size() != theta.size() || normal.channels() != 1) {
    cv::Mat difference;
    cv::subtract(theta, normal, difference);
  }
}

}  // namespace

float aligned_normal_angle(float theta, float normal) {
  const double a = normal;
  const float p = static_cast<float>(a - std::floor(a / kPi) * kPi);
  const float d1 = circular_gap(theta, p);
  const float d2 = circular_gap(theta, p - static_cast<float>(kPi));
  // Ties take the opposite sense.
  return d2 > d1 ? p : static_cast<float>(static_cast<double>(p) - kPi);
}

float level_line_angle_of(float aligned) {
  // The quarter turn from gradient to level line is taken in single precision, the wrap in
  // double; storing the wrap as float can give exactly the float nearest 2pi.
  const double q = aligned - static_cast<float>(kHalfPi);
  return static_cast<float>(q - std::floor(q / kTwoPi) * kTwoPi);
}

cv::Mat smoothed_for_gradient(const cv::Mat& image) {
  // Smoothing keeps the image's own type, so an 8-bit image is rounded back to 8 bits
  // before the differences are taken.
  cv::Mat smoothed;
  cv::GaussianBlur(image, smoothed, cv::Size(7, 7), 1.0, 0.0, cv::BORDER_REFLECT_101);
  cv::Mat blurred;
  smoothed.convertTo(blurred, CV_32F, 1.0, 0.0);
  return blurred;
}

float gradient_angle_at(const cv::Mat& blurred, int i, int j) {
  // Only one-channel images are meant here; any other is read through its first channel so
  // that the caller's type check, further on, is what reports it.
  const int channels = blurred.channels();
  const float* here = blurred.ptr<float>(i);
  const float* above = i >= 1 ? blurred.ptr<float>(i - 1) : nullptr;
  // Half differences along one axis, summed along the other over the 2x2 window; row 0 and
  // column 0 keep the single half difference (or zero).
  const float b = here[j * channels];
  const float dx = j >= 1 ? 0.5f * (b - here[(j - 1) * channels]) : 0.0f;
  const float dy = i >= 1 ? 0.5f * (b - above[j * channels]) : 0.0f;
  float gx = dx;
  float gy = dy;
  if (i >= 1 && j >= 1) {
    gx = 0.5f * (above[j * channels] - above[(j - 1) * channels]) + dx;
    gy = 0.5f * (here[(j - 1) * channels] - above[(j - 1) * channels]) + dy;
  }
  return std::atan2(gy, gx);
}

cv::Mat image_gradient_angle(const cv::Mat& image) {
  const cv::Mat blurred = smoothed_for_gradient(image);
  cv::Mat theta(blurred.rows, blurred.cols, CV_32F);
  for_each_row(blurred.rows, [&](int i) {
    float* out = theta.ptr<float>(i);
    for (int j = 0; j < blurred.cols; ++j) out[j] = gradient_angle_at(blurred, i, j);
  });
  return theta;
}

cv::Mat align_to_image_gradient(const cv::Mat& normal_angle, const cv::Mat& image) {
  const cv::Mat theta = image_gradient_angle(image);
  const cv::Mat A = as_float(normal_angle);
  require_gradient_size(theta, A);
  cv::Mat aligned(A.rows, A.cols, CV_32F);
  for_each_row(A.rows, [&](int i) {
    const float* t = theta.ptr<float>(i);
    const float* a = A.ptr<float>(i);
    float* out = aligned.ptr<float>(i);
    for (int j = 0; j < A.cols; ++j) out[j] = aligned_normal_angle(t[j], a[j]);
  });
  return aligned;
}

cv::Mat prepare_angle_field_with_gradient(const cv::Mat& theta, const cv::Mat& normal_angle,
                                          bool mark_border) {
  const cv::Mat A = as_float(normal_angle);
  require_gradient_size(theta, A);
  cv::Mat field(A.rows, A.cols, CV_64F);
  for_each_row(A.rows, [&](int i) {
    const float* t = theta.ptr<float>(i);
    const float* a = A.ptr<float>(i);
    double* out = field.ptr<double>(i);
    for (int j = 0; j < A.cols; ++j) {
      out[j] = level_line_angle_of(aligned_normal_angle(t[j], a[j]));
    }
  });
  if (mark_border && !field.empty()) {
    field.row(0).setTo(ANGLE_UNDEFINED);
    field.col(0).setTo(ANGLE_UNDEFINED);
  }
  return field;
}

cv::Mat prepare_angle_field(const cv::Mat& normal_angle, const cv::Mat& image, bool mark_border) {
  return prepare_angle_field_with_gradient(image_gradient_angle(image), normal_angle, mark_border);
}
