// The driver builds its level-line pass faster than the straightforward form (one shared
// field, a seed array instead of a list walk, a leaner region growth); these tests hold it
// against that form bit for bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lsd/line_segment_detection.h"
#include "lsd/line_segment_detection_reference.h"
#include "lsd_test_support.h"
#include "rendered_scene.h"

namespace {

using Driver = double* (*)(int*, const double*, int, int, double, double, double, double, double,
                           double, bool, const double*, const double*);

struct Fields {
  cv::Mat image;  // CV_64FC1
  cv::Mat norm;   // CV_64FC1 or empty
  cv::Mat angle;  // CV_64FC1 or empty
};

std::vector<double> run(Driver driver, const Fields& f, double scale, bool nfa_on_image) {
  int count = -1;
  double* out =
      driver(&count, f.image.ptr<double>(), f.image.cols, f.image.rows, scale, 0.6, 2.0, 22.5, 0.0,
             0.0, nfa_on_image, f.norm.empty() ? nullptr : f.norm.ptr<double>(),
             f.angle.empty() ? nullptr : f.angle.ptr<double>());
  std::vector<double> values(out, out + 7 * count);
  free(out);
  return values;
}

using lsd_testing::grey_scene;

// Supplied fields shaped like the learned detector's: a magnitude of 5 - distance to the
// nearest edge of `image` and angles in [0, 2pi), undefined where the magnitude is weak.
void supply_fields(Fields& f) {
  cv::Mat grey8, edges, distance;
  f.image.convertTo(grey8, CV_8U);
  cv::Canny(grey8, edges, 40, 120);
  cv::distanceTransform(255 - edges, distance, cv::DIST_L2, 3);
  distance.convertTo(distance, CV_64F);
  f.norm = cv::max(5.0 - distance, 0.0);
  cv::Mat gx, gy;
  cv::Sobel(f.image, gx, CV_64F, 1, 0);
  cv::Sobel(f.image, gy, CV_64F, 0, 1);
  f.angle.create(f.image.size(), CV_64F);
  for (int y = 0; y < f.image.rows; ++y) {
    for (int x = 0; x < f.image.cols; ++x) {
      double a = std::atan2(-gx.at<double>(y, x), gy.at<double>(y, x));
      if (a < 0) a += 2 * CV_PI;
      f.angle.at<double>(y, x) = f.norm.at<double>(y, x) < 3.0 ? -1024.0 : a;
    }
  }
}

struct IdentityCase {
  std::string name;
  friend void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }
  Fields (*make)();
  double scale;
  bool nfa_on_image;
};

class DriverIdentity : public ::testing::TestWithParam<IdentityCase> {};

Fields textured_scene() {
  return {grey_scene({640, 480}, testing_support::SceneBackground::kTextured, 3), {}, {}};
}
Fields plain_scene() {
  return {grey_scene({500, 333}, testing_support::SceneBackground::kPlain, 4), {}, {}};
}
Fields noise() {
  cv::Mat image(120, 97, CV_64F);
  cv::RNG rng(8);
  rng.fill(image, cv::RNG::UNIFORM, 0.0, 255.0);
  cv::GaussianBlur(image, image, cv::Size(0, 0), 1.5);
  return {image, {}, {}};
}
Fields with_fields() {
  Fields f = textured_scene();
  supply_fields(f);
  return f;
}
Fields with_norm_only() {
  Fields f = with_fields();
  f.angle.release();
  return f;
}
// A 100 x 100 image dark above `row` and bright from it on, with a supplied line along `row`
// across the whole width.
Fields supplied_line_along(int row) {
  cv::Mat image(100, 100, CV_64F, cv::Scalar(40.0));
  image.rowRange(row, 100).setTo(200.0);
  cv::Mat norm(image.size(), CV_64F, cv::Scalar(0.0));
  cv::Mat angle(image.size(), CV_64F, cv::Scalar(-1024.0));
  norm.row(row).setTo(5.0);
  angle.row(row).setTo(0.0);
  return {image, norm, angle};
}
// The line on row 50 reaches column 0, where the image's own angle is undefined: the NFA on
// the image must count column 0 in n and never in k. The bright pixel at the end of row 49 is
// what a window wrapping round to the row above would read.
Fields supplied_line_at_the_left_border() {
  Fields f = supplied_line_along(50);
  f.image.at<double>(49, 99) = 200.0;
  return f;
}
// The same along the top: the line on row 1, whose rectangle takes in row 0, where the
// image's own angle is undefined, and row 1, the first row where it is defined.
Fields supplied_line_at_the_top_border() { return supplied_line_along(1); }
Fields tiny() {
  return {cv::Mat(2, 2, CV_64F, cv::Scalar(0.0)) + cv::Mat::eye(2, 2, CV_64F) * 200, {}, {}};
}
Fields one_row() {
  cv::Mat image(1, 50, CV_64F);
  cv::randu(image, 0.0, 255.0);
  return {image, {}, {}};
}

}  // namespace

TEST_P(DriverIdentity, MatchesTheStraightforwardDriver) {
  const IdentityCase& c = GetParam();
  const Fields f = c.make();
  const std::vector<double> fast = run(line_segment_detection, f, c.scale, c.nfa_on_image);
  const std::vector<double> reference =
      run(line_segment_detection_reference, f, c.scale, c.nfa_on_image);
  ASSERT_EQ(fast.size(), reference.size());
  RecordProperty("segments", static_cast<int>(fast.size() / 7));
  if (!fast.empty()) {
    EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof(double)), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lsd, DriverIdentity,
    ::testing::Values(
        IdentityCase{"TexturedOwnGradient", textured_scene, 1.0, true},
        IdentityCase{"TexturedOwnGradientNoFlag", textured_scene, 1.0, false},
        IdentityCase{"PlainOddSize", plain_scene, 1.0, true},
        IdentityCase{"Resampled", plain_scene, 0.5, true},
        IdentityCase{"BlurredNoise", noise, 1.0, false},
        IdentityCase{"SuppliedFieldsNfaOnImage", with_fields, 1.0, true},
        IdentityCase{"SuppliedFields", with_fields, 1.0, false},
        IdentityCase{"OnlyMagnitudeSupplied", with_norm_only, 1.0, true},
        IdentityCase{"SuppliedLineAtTheLeftBorder", supplied_line_at_the_left_border, 1.0, true},
        IdentityCase{"SuppliedLineAtTheTopBorder", supplied_line_at_the_top_border, 1.0, true},
        IdentityCase{"TwoByTwo", tiny, 1.0, true}, IdentityCase{"OneRow", one_row, 1.0, true}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });
