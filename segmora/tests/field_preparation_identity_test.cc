// The field preparation and the outlier filter run pixel by pixel on parallel rows, and the
// filter reads the reference field only at its sample points; these tests hold them against
// the straightforward whole-image forms bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/angle_field.h"
#include "detector/angle_field_reference.h"
#include "detector/lines_from_fields.h"
#include "detector/lines_from_fields_reference.h"
#include "detector/outlier_filter.h"
#include "rendered_scene.h"

namespace {

bool identical(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

bool identical(const std::vector<cv::Vec4f>& a, const std::vector<cv::Vec4f>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(cv::Vec4f)) == 0);
}

// A scene, and fields shaped like the networks' predictions for it: the distance to the
// nearest edge and the edge's line angle in [0, pi), with a few values that are not finite.
struct Scene {
  cv::Mat grey;
  cv::Mat distance;
  cv::Mat line_level;
};

Scene make_scene(const cv::Size& size, bool poison) {
  testing_support::SceneOptions o;
  o.photo_size = size;
  o.board_size = cv::Size(size.width / 2, size.height / 3);
  o.rotation_deg = 7.0f;
  o.perspective_x = 0.15f;
  o.seed = 5;
  Scene s;
  cv::cvtColor(testing_support::render_board_scene(o).photo, s.grey, cv::COLOR_RGB2GRAY);
  cv::Mat edges;
  cv::Canny(s.grey, edges, 40, 120);
  cv::distanceTransform(255 - edges, s.distance, cv::DIST_L2, 3);
  cv::Mat gx, gy;
  cv::Sobel(s.grey, gx, CV_32F, 1, 0);
  cv::Sobel(s.grey, gy, CV_32F, 0, 1);
  s.line_level.create(size, CV_32F);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      float a = std::atan2(gy.at<float>(y, x), gx.at<float>(y, x)) + static_cast<float>(CV_PI / 2);
      a = std::fmod(a + static_cast<float>(2 * CV_PI), static_cast<float>(CV_PI));
      s.line_level.at<float>(y, x) = a;
    }
  }
  if (poison) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    cv::RNG rng(2);
    for (int k = 0; k < 200; ++k) {
      const int x = rng.uniform(0, size.width), y = rng.uniform(0, size.height);
      s.distance.at<float>(y, x) = k % 3 == 0 ? nan : (k % 3 == 1 ? -inf : inf);
      const int u = rng.uniform(0, size.width), v = rng.uniform(0, size.height);
      s.line_level.at<float>(v, u) = k % 2 == 0 ? nan : inf;
    }
  }
  return s;
}

cv::Mat as_double(const cv::Mat& m) {
  cv::Mat d;
  m.convertTo(d, CV_64F);
  return d;
}

}  // namespace

TEST(FieldPreparationIdentity, GradientAngleAndAngleFieldMatchTheWholeImageForm) {
  for (const bool poison : {false, true}) {
    const Scene s = make_scene({333, 251}, poison);
    for (const cv::Mat& image : {s.grey, as_double(s.grey)}) {
      EXPECT_TRUE(identical(image_gradient_angle(image), image_gradient_angle_reference(image)));
      cv::Mat normal64 = as_double(s.line_level) - CV_PI / 2;
      cv::Mat normal32 = s.line_level - static_cast<float>(CV_PI / 2);
      for (const cv::Mat& normal : {normal64, normal32}) {
        EXPECT_TRUE(identical(align_to_image_gradient(normal, image),
                              align_to_image_gradient_reference(normal, image)));
        for (const bool border : {true, false}) {
          EXPECT_TRUE(identical(prepare_angle_field(normal, image, border),
                                prepare_angle_field_reference(normal, image, border)));
        }
      }
    }
  }
}

TEST(FieldPreparationIdentity, TinyImages) {
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(17, 1), cv::Size(1, 9), cv::Size(2, 2)}) {
    cv::Mat image(size, CV_8U);
    cv::randu(image, 0, 256);
    cv::Mat normal(size, CV_32F);
    cv::randu(normal, -4.0, 4.0);
    EXPECT_TRUE(identical(prepare_angle_field(normal, image, true),
                          prepare_angle_field_reference(normal, image, true)));
    const DetectorFields fast = detector_fields(image, cv::abs(normal), normal, 3.0f);
    const DetectorFields reference =
        detector_fields_reference(image, cv::abs(normal), normal, 3.0f);
    EXPECT_TRUE(identical(fast.gradient_magnitude, reference.gradient_magnitude));
    EXPECT_TRUE(identical(fast.level_line_angle, reference.level_line_angle));
  }
}

TEST(FieldPreparationIdentity, MismatchedSizesFailAlike) {
  const cv::Mat image(20, 30, CV_8U, cv::Scalar(9));
  const cv::Mat normal(20, 29, CV_32F, cv::Scalar(1));
  EXPECT_THROW(prepare_angle_field(normal, image, true), cv::Exception);
  EXPECT_THROW(prepare_angle_field_reference(normal, image, true), cv::Exception);
  EXPECT_THROW(detector_fields(image, normal, normal, 3.0f), cv::Exception);
  // With only one field a column short, the whole-image form still decides: a short line
  // angle throws there, and a short distance field gives a magnitude of its own size.
  const cv::Mat full(20, 30, CV_32F, cv::Scalar(1));
  EXPECT_THROW(detector_fields(image, full, normal, 3.0f), cv::Exception);
  const DetectorFields fast = detector_fields(image, normal, full, 3.0f);
  const DetectorFields reference = detector_fields_reference(image, normal, full, 3.0f);
  EXPECT_TRUE(identical(fast.gradient_magnitude, reference.gradient_magnitude));
  EXPECT_TRUE(identical(fast.level_line_angle, reference.level_line_angle));
}

TEST(FieldPreparationIdentity, DetectorFieldsMatchTheWholeImageForm) {
  for (const bool poison : {false, true}) {
    const Scene s = make_scene({640, 480}, poison);
    for (const float threshold : {3.0f, 0.0f, 4.5f}) {
      const DetectorFields fast = detector_fields(s.grey, s.distance, s.line_level, threshold);
      const DetectorFields reference =
          detector_fields_reference(s.grey, s.distance, s.line_level, threshold);
      EXPECT_TRUE(identical(fast.gradient_magnitude, reference.gradient_magnitude));
      EXPECT_TRUE(identical(fast.level_line_angle, reference.level_line_angle));
    }
  }
}

TEST(FieldPreparationIdentity, LinesFromFieldsMatchTheWholeImageForm) {
  for (const bool poison : {false, true}) {
    const Scene s = make_scene({640, 480}, poison);
    for (const std::string mode : {"normal", "strict", ""}) {
      for (const bool nfa_on_image : {true, false}) {
        const std::vector<cv::Vec4f> fast =
            lines_from_fields(s.grey, s.distance, s.line_level, mode, 3.0f, nfa_on_image);
        const std::vector<cv::Vec4f> reference =
            lines_from_fields_reference(s.grey, s.distance, s.line_level, mode, 3.0f, nfa_on_image);
        EXPECT_FALSE(reference.empty()) << mode;
        EXPECT_TRUE(identical(fast, reference)) << mode << " " << nfa_on_image;
      }
    }
  }
}

TEST(FieldPreparationIdentity, FieldsInDoubleGiveTheLinesOfTheSameFieldsInFloat) {
  // Either field, or both, in double precision holding the same values as the networks'
  // floats: every step, the outlier filter too, must read the values, not the bytes.
  const Scene s = make_scene({320, 240}, false);
  const std::vector<cv::Vec4f> expected =
      lines_from_fields(s.grey, s.distance, s.line_level, "normal", 3.0f, true);
  EXPECT_FALSE(expected.empty());
  for (const int doubled : {1, 2, 3}) {
    const cv::Mat distance = doubled & 1 ? as_double(s.distance) : s.distance;
    const cv::Mat line_level = doubled & 2 ? as_double(s.line_level) : s.line_level;
    EXPECT_TRUE(
        identical(lines_from_fields(s.grey, distance, line_level, "normal", 3.0f, true), expected))
        << doubled;
    EXPECT_TRUE(identical(
        lines_from_fields_reference(s.grey, distance, line_level, "normal", 3.0f, true), expected))
        << doubled;
  }
}

TEST(FieldPreparationIdentity, FieldsOfOtherTypesMatchTheWholeImageForm) {
  // Doubles that no float holds and whole numbers in 16 bits: the entry converts them (the
  // line level exactly to double), and every step must then give the whole-image form's bits.
  const Scene s = make_scene({320, 240}, false);
  cv::Mat distance16, level16;
  s.distance.convertTo(distance16, CV_16S);
  cv::Mat(s.line_level * 2.0f).convertTo(level16, CV_16S);
  const std::pair<cv::Mat, cv::Mat> cases[] = {
      {as_double(s.distance) * (1.0 + 1e-9), as_double(s.line_level) + 1e-9},
      {distance16, level16},
      {s.distance, level16}};
  for (const auto& [distance, line_level] : cases) {
    const DetectorFields fast = detector_fields(s.grey, distance, line_level, 3.0f);
    const DetectorFields reference = detector_fields_reference(s.grey, distance, line_level, 3.0f);
    EXPECT_TRUE(identical(fast.gradient_magnitude, reference.gradient_magnitude));
    EXPECT_TRUE(identical(fast.level_line_angle, reference.level_line_angle));
    EXPECT_TRUE(
        identical(lines_from_fields(s.grey, distance, line_level, "normal", 3.0f, true),
                  lines_from_fields_reference(s.grey, distance, line_level, "normal", 3.0f, true)))
        << distance.type() << " " << line_level.type();
  }
}

TEST(FieldPreparationIdentity, OutlierFilterAtSamplesMatchesTheWholeFieldFilter) {
  // Segments everywhere, some reaching beyond the image, some of zero length.
  const Scene s = make_scene({400, 300}, true);
  cv::RNG rng(17);
  std::vector<cv::Vec4f> segments;
  for (int i = 0; i < 400; ++i) {
    const float x1 = rng.uniform(-30.0f, 430.0f), y1 = rng.uniform(-30.0f, 330.0f);
    const bool point = i % 50 == 0;
    segments.emplace_back(x1, y1, point ? x1 : rng.uniform(-30.0f, 430.0f),
                          point ? y1 : rng.uniform(-30.0f, 330.0f));
  }
  const cv::Mat normal = s.line_level - static_cast<float>(CV_PI / 2);
  const std::vector<cv::Vec4f> reference =
      filter_outlier_lines(s.grey, segments, s.distance, normal, 0.5f, 1.5f, 0.35f).first;
  const std::vector<cv::Vec4f> fast = filter_outlier_lines_at_samples(
      segments, smoothed_for_gradient(s.grey), s.distance, s.line_level, 0.5f, 1.5f, 0.35f);
  EXPECT_TRUE(identical(fast, reference));
  // Loose thresholds keep some, so the comparison is not between two empty lists.
  const std::vector<cv::Vec4f> loose_reference =
      filter_outlier_lines(s.grey, segments, s.distance, normal, 0.0f, 100.0f, 3.5f).first;
  const std::vector<cv::Vec4f> loose_fast = filter_outlier_lines_at_samples(
      segments, smoothed_for_gradient(s.grey), s.distance, s.line_level, 0.0f, 100.0f, 3.5f);
  EXPECT_FALSE(loose_reference.empty());
  EXPECT_TRUE(identical(loose_fast, loose_reference));
}

TEST(FieldPreparationIdentity, OutlierFilterAtSamplesReadsEverySample) {
  // A vertical step edge under a field that shows the line on it: every sample of a segment
  // along the edge is an inlier. Asking for all 50 of them, one sample misread (a steep
  // segment's sample left at angle 0, say) drops its segment from the list.
  cv::Mat image(40, 60, CV_8U, cv::Scalar(200));
  image.colRange(30, 60).setTo(50);
  cv::Mat distance(40, 60, CV_32F);
  for (int x = 0; x < distance.cols; ++x) distance.col(x).setTo(std::fabs(x - 29.5f));
  const cv::Mat line_level(40, 60, CV_32F, cv::Scalar(static_cast<float>(CV_PI / 2)));
  const cv::Mat normal = line_level - static_cast<float>(CV_PI / 2);
  const std::vector<cv::Vec4f> segments = {{29.5f, 2, 29.5f, 37}, {29, 5, 30, 30}, {30, 36, 29, 4}};
  for (const float ratio : {0.99f, 0.5f}) {
    const std::vector<cv::Vec4f> reference =
        filter_outlier_lines(image, segments, distance, normal, ratio, 1.5f, 0.35f).first;
    const std::vector<cv::Vec4f> fast = filter_outlier_lines_at_samples(
        segments, smoothed_for_gradient(image), distance, line_level, ratio, 1.5f, 0.35f);
    EXPECT_EQ(reference.size(), segments.size()) << ratio;
    EXPECT_TRUE(identical(fast, reference)) << ratio;
  }
}
