// The angle field in its straightforward form: one whole-image pass per step, pixels reached
// through at<>(). The optimised form must give it bit for bit.
#include "detector/angle_field_reference.h"
#include "detector/circular_gap.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "lsd/angle_undefined.h"

cv::Mat image_gradient_angle_reference(const cv::Mat& image) {
  // Smoothing keeps the image's own type, so an 8-bit image is rounded back to 8 bits
  // before the differences are taken.
  cv::Mat smoothed;
  cv::GaussianBlur(image, smoothed, cv::Size(7, 7), 1.0, 0.0, cv::BORDER_REFLECT_101);
  cv::Mat blurred;
  smoothed.convertTo(blurred, CV_32F, 1.0, 0.0);

  // Only one-channel images are meant here; any other is read through its first channel so
  // that the caller's type check, further on, is what reports it.
  const int channels = blurred.channels();
  const int rows = blurred.rows;
  const int cols = blurred.cols;
  auto B = [&](int i, int j) { return blurred.ptr<float>(i)[j * channels]; };

  // First pass: half differences along one axis.
  cv::Mat dx = cv::Mat::zeros(rows, cols, CV_32F);
  cv::Mat dy = cv::Mat::zeros(rows, cols, CV_32F);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      if (j >= 1) dx.at<float>(i, j) = 0.5f * (B(i, j) - B(i, j - 1));
      if (i >= 1) dy.at<float>(i, j) = 0.5f * (B(i, j) - B(i - 1, j));
    }
  }
  // Second pass: summing along the other axis completes the 2x2 window. Row 0 and column
  // 0 keep their first-pass values.
  cv::Mat gx = dx.clone();
  cv::Mat gy = dy.clone();
  for (int i = 1; i < rows; ++i) {
    for (int j = 1; j < cols; ++j) {
      gx.at<float>(i, j) = dx.at<float>(i - 1, j) + dx.at<float>(i, j);
      gy.at<float>(i, j) = dy.at<float>(i, j - 1) + dy.at<float>(i, j);
    }
  }

  cv::Mat theta(rows, cols, CV_32F);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      theta.at<float>(i, j) = std::atan2(gy.at<float>(i, j), gx.at<float>(i, j));
    }
  }
  return theta;
}

cv::Mat align_to_image_gradient_reference(const cv::Mat& normal_angle, const cv::Mat& image) {
  const cv::Mat theta = image_gradient_angle_reference(image);
  cv::Mat A;
  normal_angle.convertTo(A, CV_32F);

  cv::Mat folded(A.rows, A.cols, CV_32F);
  for (int i = 0; i < A.rows; ++i) {
    for (int j = 0; j < A.cols; ++j) {
      const double a = A.at<float>(i, j);
      folded.at<float>(i, j) = static_cast<float>(a - std::floor(a / kPi) * kPi);
    }
  }
  // The image library does the first elementwise step, so a normal angle of another size
  // than the image fails here with its own error.
  cv::Mat difference;
  cv::subtract(theta, folded, difference);

  cv::Mat aligned(A.rows, A.cols, CV_32F);
  for (int i = 0; i < A.rows; ++i) {
    for (int j = 0; j < A.cols; ++j) {
      const float t = theta.at<float>(i, j);
      const float p = folded.at<float>(i, j);
      const float d1 = circular_gap(t, p);
      const float d2 = circular_gap(t, p - static_cast<float>(kPi));
      // Ties take the opposite sense.
      aligned.at<float>(i, j) = d2 > d1 ? p : static_cast<float>(static_cast<double>(p) - kPi);
    }
  }
  return aligned;
}

cv::Mat prepare_angle_field_reference(const cv::Mat& normal_angle, const cv::Mat& image,
                                      bool mark_border) {
  const cv::Mat aligned = align_to_image_gradient_reference(normal_angle, image);
  cv::Mat wrapped(aligned.rows, aligned.cols, CV_32F);
  for (int i = 0; i < aligned.rows; ++i) {
    for (int j = 0; j < aligned.cols; ++j) {
      // The quarter turn from gradient to level line is taken in single precision, the wrap
      // in double; storing the wrap as float can give exactly the float nearest 2pi.
      const double q = aligned.at<float>(i, j) - static_cast<float>(kHalfPi);
      wrapped.at<float>(i, j) = static_cast<float>(q - std::floor(q / kTwoPi) * kTwoPi);
    }
  }
  cv::Mat field;
  wrapped.convertTo(field, CV_64F, 1.0, 0.0);
  if (mark_border && !field.empty()) {
    field.row(0).setTo(ANGLE_UNDEFINED);
    field.col(0).setTo(ANGLE_UNDEFINED);
  }
  return field;
}
