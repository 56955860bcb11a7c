// Fuzz target of the detector core's entry: images up to 64 x 64, 8-bit or double, with
// or without supplied magnitude and angle fields holding any value, either NFA source.
//
// Input: flags, cols, rows, then one byte (8-bit image) or one selector byte (double
// image) per pixel, then the magnitude and the angle field, one selector byte per pixel.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "fuzz_input.h"
#include "lsd/detect_segments.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kDenormal = std::numeric_limits<double>::denorm_min();
constexpr double kPi = 3.141592653589793;

enum Flags : uint8_t {
  kDoubleImage = 1 << 0,
  kSupplyNorm = 1 << 1,
  kSupplyAngle = 1 << 2,
  kNfaOnImageGradient = 1 << 3,
  kViews = 1 << 4,          // image and fields are views into larger matrices
  kResample = 1 << 5,       // scale other than 1 (refused with supplied fields)
  kMismatchNorm = 1 << 6,   // magnitude field of another size or type
  kMismatchAngle = 1 << 7,  // angle field of another size or type
};

const double kImageSpecials[] = {kNaN, kInf, -kInf,           -1.0,   -kMax, kMax, 255.5, kDenormal,
                                 1e6,  -0.0, ANGLE_UNDEFINED, 1e-300, 256.0, 1e150};
const double kNormSpecials[] = {0.0,
                                -1.0,
                                -kMax,
                                kMax,
                                1e300,
                                kNaN,
                                kInf,
                                -kInf,
                                kDenormal,
                                5.226251859505506,
                                ANGLE_UNDEFINED,
                                1e-300,
                                1e150,
                                3.0};
const double kAngleSpecials[] = {ANGLE_UNDEFINED,
                                 kNaN,
                                 kInf,
                                 -kInf,
                                 1e300,
                                 -1e300,
                                 100 * kPi,
                                 -7.0,
                                 2 * kPi,
                                 kPi,
                                 -kPi,
                                 0.0,
                                 kDenormal,
                                 -1023.9999999999999};
const double kScales[] = {0.5, 0.8, 2.0, 0.25};

double image_value(FuzzInput& in) {
  const uint8_t b = in.byte();
  if (b < 224) return b * (255.0 / 223.0);
  return kImageSpecials[(b - 224) % (sizeof(kImageSpecials) / sizeof(double))];
}

double norm_value(FuzzInput& in) {
  const uint8_t b = in.byte();
  if (b < 200) return b * 0.5;
  return kNormSpecials[(b - 200) % (sizeof(kNormSpecials) / sizeof(double))];
}

double angle_value(FuzzInput& in) {
  const uint8_t b = in.byte();
  if (b < 200) return b * (2 * kPi / 199.0) - kPi;
  return kAngleSpecials[(b - 200) % (sizeof(kAngleSpecials) / sizeof(double))];
}

// A matrix of the given size, either dense or a view with gaps between its rows.
cv::Mat make(int rows, int cols, int type, bool view) {
  if (!view) return cv::Mat(rows, cols, type);
  cv::Mat parent(rows + 2, cols + 3, type, cv::Scalar::all(77));
  return parent(cv::Rect(1, 1, cols, rows));
}

cv::Mat field(FuzzInput& in, int rows, int cols, bool view, bool mismatch,
              double (*value)(FuzzInput&)) {
  int type = CV_64FC1;
  if (mismatch) {
    switch (in.byte() % 3) {
      case 0:
        ++cols;
        break;
      case 1:
        rows = rows > 1 ? rows - 1 : rows + 1;
        break;
      default:
        type = CV_32FC1;
        break;
    }
  }
  cv::Mat m = make(rows, cols, type, view);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const double v = value(in);
      if (type == CV_64FC1) {
        m.at<double>(y, x) = v;
      } else {
        m.at<float>(y, x) = static_cast<float>(v);
      }
    }
  }
  return m;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty();
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.byte();
  const int cols = 1 + in.byte() % 64;
  const int rows = 1 + in.byte() % 64;
  const bool view = flags & kViews;

  cv::Mat image;
  if (flags & kDoubleImage) {
    image = make(rows, cols, CV_64FC1, view);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) image.at<double>(y, x) = image_value(in);
    }
  } else {
    image = make(rows, cols, CV_8UC1, view);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) image.at<uint8_t>(y, x) = in.byte();
    }
  }
  cv::Mat norm, angle;
  if (flags & kSupplyNorm) norm = field(in, rows, cols, view, flags & kMismatchNorm, norm_value);
  if (flags & kSupplyAngle) {
    angle = field(in, rows, cols, view, flags & kMismatchAngle, angle_value);
  }
  const double scale = (flags & kResample) ? in.pick(kScales) : 1.0;
  const cv::Mat image_before = image.clone(), norm_before = norm.clone(),
                angle_before = angle.clone();

  try {
    const std::vector<cv::Vec4f> segments =
        detect_segments(image, scale, 0.6, 0.0, norm, angle, flags & kNfaOnImageGradient);
    // Segment ends are projections of region pixels onto an axis through their weighted
    // centre: a tilted axis can put them beyond the image, but never farther from it than
    // the image's own extent.
    const double reach = cols + rows;
    for (const cv::Vec4f& s : segments) {
      for (int i = 0; i < 4; ++i) {
        const double limit = (i % 2 == 0 ? cols : rows) + reach;
        if (!std::isfinite(s[i]) || s[i] < -reach || s[i] > limit) {
          std::fprintf(stderr, "segment (%g, %g, %g, %g) in %d x %d\n", s[0], s[1], s[2], s[3],
                       cols, rows);
          fuzz_fail("segment end outside the image");
        }
      }
    }
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).rfind("Error: ", 0) != 0) fuzz_fail("unexpected runtime_error");
  }
  if (!same(image, image_before) || !same(norm, norm_before) || !same(angle, angle_before)) {
    fuzz_fail("an input matrix was modified");
  }
  return 0;
}
