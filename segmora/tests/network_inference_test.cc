#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <torch/script.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/lines_from_fields.h"
#include "lsd/detect_segments.h"
#include "segmora/line_detector.h"
#include "tiny_modules.h"

using testing_support::head_value_for_distance;
using testing_support::identity_forward;
using testing_support::TempDir;
using testing_support::write_field_module;
using testing_support::write_model_dir;
using testing_support::write_module;

namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// What `detect` throws, as text; empty when it returns.
std::string detect_error(LineDetector& detector, const cv::Mat& image) {
  try {
    detector.detect(image);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

LineDetector::Config config_with_filter(bool filter_outliers) {
  LineDetector::Config config;
  config.filter_outliers = filter_outliers;
  return config;
}

// A backbone that passes its input on once it has checked that the input is a float32
// [1, 1, rows, cols] tensor of the single value `value`; otherwise it raises, naming what
// was wrong.
std::string probing_backbone(int rows, int cols, double value) {
  return "def forward(self, x):\n"
         "    assert x.is_floating_point() and x.element_size() == 4, 'input type'\n"
         "    assert x.dim() == 4 and x.size(0) == 1 and x.size(1) == 1, 'input layout'\n"
         "    assert x.size(2) == " +
         std::to_string(rows) + " and x.size(3) == " + std::to_string(cols) +
         ", 'input size'\n"
         "    assert not bool(torch.any(x != " +
         std::to_string(value) +
         ")), 'input values'\n"
         "    return x\n";
}

}  // namespace

TEST(LineDetectorDetect, InputIsTheImageOverTwoHundredFiftyFive) {
  struct Case {
    const char* name;
    cv::Mat image;
    double value;
  };
  const Case cases[] = {{"black", cv::Mat(6, 9, CV_8U, cv::Scalar(0)), 0.0},
                        {"white", cv::Mat(6, 9, CV_8U, cv::Scalar(255)), 1.0},
                        {"white double", cv::Mat(6, 9, CV_64F, cv::Scalar(255.0)), 1.0}};
  for (const Case& c : cases) {
    TempDir dir;
    write_model_dir(dir.path(), probing_backbone(6, 9, c.value),
                    testing_support::constant_forward(0.0), testing_support::constant_forward(0.0));
    LineDetector detector(LineDetector::Config(), dir.path());
    EXPECT_EQ(detect_error(detector, c.image), "") << c.name;
    // The probe itself works: another grey level is refused.
    const cv::Mat grey(6, 9, c.image.type(), cv::Scalar(128));
    EXPECT_NE(detect_error(detector, grey).find("input values"), std::string::npos) << c.name;
  }
}

TEST(LineDetectorDetect, CallersImageIsNeverModified) {
  // The backbone writes into its input in place; the caller's pixels stay as they were.
  TempDir dir;
  write_model_dir(dir.path(), "def forward(self, x):\n    x.mul_(0.0)\n    return x\n",
                  testing_support::constant_forward(0.0), testing_support::constant_forward(0.0));
  LineDetector detector(LineDetector::Config(), dir.path());
  cv::Mat image(16, 16, CV_8U);
  cv::randu(image, 0, 256);
  const cv::Mat before = image.clone();
  detect_error(detector, image);
  EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0);
}

TEST(LineDetectorDetect, LibTorchErrorsGetThePrefix) {
  struct Case {
    const char* name;
    std::string df_head;
    std::string angle_head;
  };
  const std::string ok = testing_support::constant_forward(0.0);
  const Case cases[] = {
      {"tuple from the angle head", ok, "def forward(self, x):\n    return (x, x)\n"},
      {"tuple from the distance head", "def forward(self, x):\n    return (x, x)\n", ok},
      {"double output", "def forward(self, x):\n    return x.double()\n", ok},
      {"too few dimensions", "def forward(self, x):\n    return x[0, 0]\n", ok}};
  for (const Case& c : cases) {
    TempDir dir;
    write_model_dir(dir.path(), identity_forward(), c.df_head, c.angle_head);
    LineDetector detector(LineDetector::Config(), dir.path());
    const std::string message = detect_error(detector, cv::Mat(8, 8, CV_8U, cv::Scalar(9)));
    EXPECT_TRUE(starts_with(message, "Error detecting lines: ")) << c.name << ": " << message;
  }
}

// What a network raises is reported word for word after the prefix (no newline or backtrace
// of a wrapper added to it), and the detector serves the next call.
TEST(LineDetectorDetect, AFailedCallKeepsTheNetworksTextAndStaysUsable) {
  // The distance head only broadcasts against 4 x 4 inputs.
  TempDir dir;
  write_model_dir(dir.path(), identity_forward(),
                  "def forward(self, x):\n    return x * torch.ones(1, 1, 4, 4)\n",
                  testing_support::constant_forward(0.0));
  LineDetector detector(LineDetector::Config(), dir.path());
  const std::string failed = detect_error(detector, cv::Mat(5, 5, CV_8U, cv::Scalar(1)));

  torch::jit::Module head = torch::jit::load(dir.path() + "/df_head.pt");
  std::string own;
  try {
    torch::NoGradGuard no_grad;
    head.forward({torch::ones({1, 1, 5, 5})});
  } catch (const std::exception& e) {
    own = e.what();
  }
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(failed, "Error detecting lines: " + own);
  EXPECT_EQ(detect_error(detector, cv::Mat(4, 4, CV_8U, cv::Scalar(1))), "");
}

TEST(LineDetectorDetect, AngleFieldOfAnotherSizeIsAnImageLibraryError) {
  TempDir dir;
  write_model_dir(dir.path(), identity_forward(), testing_support::constant_forward(0.0),
                  "def forward(self, x):\n    return x[:, :, 1:, :]\n");
  LineDetector detector(LineDetector::Config(), dir.path());
  EXPECT_THROW(detector.detect(cv::Mat(8, 8, CV_8U, cv::Scalar(0))), cv::Exception);
}

TEST(LineDetectorDetect, DetectorCoreErrorsPassUnchanged) {
  struct Case {
    const char* name;
    std::string df_head;
    cv::Mat image;
    std::string message;
  };
  const Case cases[] = {
      {"three channels", testing_support::constant_forward(0.0),
       cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), "Error: Input image must be CV_64F or CV_8U"},
      {"distance field of another size", "def forward(self, x):\n    return x[:, :, :, 1:]\n",
       cv::Mat(8, 8, CV_8U, cv::Scalar(0)),
       "Error: Gradnorm must match image dimensions and be CV_64F"}};
  for (const Case& c : cases) {
    TempDir dir;
    write_model_dir(dir.path(), identity_forward(), c.df_head,
                    testing_support::constant_forward(0.0));
    LineDetector detector(LineDetector::Config(), dir.path());
    try {
      detector.detect(c.image);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

namespace {

// A bright rectangle on dark ground, and the fields a perfect network would predict for it:
// the distance to the nearest of its four edges and that edge's line angle. The edges lie
// where the segment detector places a step: on the first pixel past it (x = 20, x = 60,
// y = 16, y = 48).
constexpr int kRows = 64;
constexpr int kCols = 80;
constexpr float kLeft = 20, kRight = 60, kTop = 16, kBottom = 48;

struct RectangleScene {
  cv::Mat image;
  std::vector<float> df_values;
  std::vector<float> angle_values;
};

RectangleScene rectangle_scene() {
  RectangleScene scene;
  scene.image = cv::Mat(kRows, kCols, CV_8U, cv::Scalar(20));
  scene.image(cv::Rect(20, 16, 40, 32)).setTo(200);
  auto to_segment = [](float x, float y, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    float t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
    t = std::min(1.0f, std::max(0.0f, t));
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
  };
  for (int i = 0; i < kRows; ++i) {
    for (int j = 0; j < kCols; ++j) {
      const float x = static_cast<float>(j), y = static_cast<float>(i);
      const float horizontal = std::min(to_segment(x, y, kLeft, kTop, kRight, kTop),
                                        to_segment(x, y, kLeft, kBottom, kRight, kBottom));
      const float vertical = std::min(to_segment(x, y, kLeft, kTop, kLeft, kBottom),
                                      to_segment(x, y, kRight, kTop, kRight, kBottom));
      scene.df_values.push_back(head_value_for_distance(std::min(horizontal, vertical)));
      // Line angle over pi: 0 along the horizontal edges, 1/2 along the vertical ones.
      scene.angle_values.push_back(horizontal <= vertical ? 0.0f : 0.5f);
    }
  }
  return scene;
}

void write_scene_model(const std::string& dir, const RectangleScene& scene, bool permuted) {
  write_module(dir + "/backbone.pt", identity_forward());
  write_field_module(dir + "/df_head.pt", scene.df_values, kRows, kCols, permuted);
  write_field_module(dir + "/angle_head.pt", scene.angle_values, kRows, kCols, permuted);
}

// Whether some segment runs along the edge from (ax, ay) to (bx, by): both ends within 1.5
// pixels of its line and covering at least 70% of it.
bool has_segment_along(const std::vector<cv::Vec4f>& segments, float ax, float ay, float bx,
                       float by) {
  const bool horizontal = ay == by;
  for (const cv::Vec4f& s : segments) {
    const float off1 = horizontal ? std::fabs(s[1] - ay) : std::fabs(s[0] - ax);
    const float off2 = horizontal ? std::fabs(s[3] - ay) : std::fabs(s[2] - ax);
    const float covered = horizontal ? std::fabs(s[2] - s[0]) : std::fabs(s[3] - s[1]);
    const float length = horizontal ? bx - ax : by - ay;
    if (off1 <= 1.5f && off2 <= 1.5f && covered >= 0.7f * length) return true;
  }
  return false;
}

}  // namespace

class RectangleEndToEnd : public testing::TestWithParam<bool> {};

TEST_P(RectangleEndToEnd, FindsTheFourEdges) {
  const RectangleScene scene = rectangle_scene();
  TempDir dir;
  write_scene_model(dir.path(), scene, GetParam());
  LineDetector detector(LineDetector::Config(), dir.path());
  const std::vector<cv::Vec4f> segments = detector.detect(scene.image);
  EXPECT_EQ(segments.size(), 4u);
  EXPECT_TRUE(has_segment_along(segments, kLeft, kTop, kRight, kTop)) << "top";
  EXPECT_TRUE(has_segment_along(segments, kLeft, kBottom, kRight, kBottom)) << "bottom";
  EXPECT_TRUE(has_segment_along(segments, kLeft, kTop, kLeft, kBottom)) << "left";
  EXPECT_TRUE(has_segment_along(segments, kRight, kTop, kRight, kBottom)) << "right";
  // The heads return their own buffers: a call that worked on them in place would change the
  // networks, and so the next call's fields.
  for (int call = 0; call < 2; ++call) EXPECT_EQ(detector.detect(scene.image), segments);
}

// A head may return a permuted view of its field; it must be read as the field, not its
// transpose.
INSTANTIATE_TEST_SUITE_P(HeadOutputs, RectangleEndToEnd, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "PermutedView" : "Contiguous";
                         });

TEST(LineDetectorDetect, FilterSwitch) {
  // A horizontal step edge inside a band where the distance head predicts 1.8 everywhere:
  // strong enough for the detector core (magnitude 3.2), but too far from a line for the
  // outlier filter (1.5), which drops the segment.
  const int rows = 48, cols = 64;
  cv::Mat image(rows, cols, CV_8U, cv::Scalar(30));
  image.rowRange(24, rows).setTo(220);
  TempDir dir;
  const cv::Mat distance =
      testing_support::write_band_model_dir(dir.path(), rows, cols, 20, 28, 1.8);

  LineDetector unfiltered(config_with_filter(false), dir.path());
  const std::vector<cv::Vec4f> segments = unfiltered.detect(image);
  // The same fields, straight into the detector core.
  const cv::Mat line_level(rows, cols, CV_32F, cv::Scalar(0.0f));  // horizontal lines
  const DetectorFields fields = detector_fields(image, distance, line_level, 3.0f);
  const std::vector<cv::Vec4f> direct = detect_segments(
      image, 1.0, 0.6, 0.0, fields.gradient_magnitude, fields.level_line_angle, true);
  EXPECT_FALSE(direct.empty());
  EXPECT_EQ(segments, direct);

  LineDetector filtered(config_with_filter(true), dir.path());
  EXPECT_TRUE(filtered.detect(image).empty());
}

TEST(LineDetectorDetect, NonFiniteFieldValuesCostOnlyTheirPixels) {
  // One pixel on the top edge predicts a distance that is not a number, one on the left
  // edge an infinite angle; the four edges are still found.
  RectangleScene scene = rectangle_scene();
  scene.df_values[static_cast<int>(kTop) * kCols + 40] = std::nanf("");
  scene.angle_values[30 * kCols + static_cast<int>(kLeft)] = INFINITY;
  TempDir dir;
  write_scene_model(dir.path(), scene, false);
  LineDetector detector(LineDetector::Config(), dir.path());
  const std::vector<cv::Vec4f> segments = detector.detect(scene.image);
  EXPECT_TRUE(has_segment_along(segments, kLeft, kTop, kRight, kTop)) << "top";
  EXPECT_TRUE(has_segment_along(segments, kLeft, kBottom, kRight, kBottom)) << "bottom";
  EXPECT_TRUE(has_segment_along(segments, kLeft, kTop, kLeft, kBottom)) << "left";
  EXPECT_TRUE(has_segment_along(segments, kRight, kTop, kRight, kBottom)) << "right";
}

TEST(LineDetectorDetect, ThresholdZeroOnAFieldWithoutLines) {
  // Distance 5 everywhere gives magnitude 0 everywhere; with a threshold of 0 no pixel may
  // keep an orientation, or the core would fit regions of zero weight.
  TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  LineDetector::Config config;
  config.gradnorm_threshold = 0.0f;
  LineDetector detector(config, dir.path());
  cv::Mat image(32, 32, CV_8U, cv::Scalar(30));
  image.colRange(16, 32).setTo(220);
  const std::vector<cv::Vec4f> segments = detector.detect(image);
  EXPECT_TRUE(segments.empty());
}

TEST(LineDetectorDetect, ThresholdAndNfaSettingsReachTheFieldStage) {
  // FilterSwitch's fields (magnitude 3.2 in a band round a step edge) on that image and on a
  // flat one: a threshold of 3.5 leaves the band without orientations, and on the flat image,
  // which has no gradient of its own, counting the NFA on the image differs from counting it
  // on the field.
  const int rows = 48, cols = 64;
  cv::Mat image(rows, cols, CV_8U, cv::Scalar(30));
  image.rowRange(24, rows).setTo(220);
  const cv::Mat flat(rows, cols, CV_8U, cv::Scalar(30));
  TempDir dir;
  const cv::Mat distance =
      testing_support::write_band_model_dir(dir.path(), rows, cols, 20, 28, 1.8);
  const cv::Mat line_level(rows, cols, CV_32F, cv::Scalar(0.0f));
  const struct {
    float threshold;
    bool nfa_on_image_gradient;
  } cases[] = {{3.0f, true}, {3.5f, true}, {3.0f, false}, {1.0f, false}};
  for (const auto& c : cases) {
    LineDetector::Config config = config_with_filter(false);
    config.gradnorm_threshold = c.threshold;
    config.nfa_on_image_gradient = c.nfa_on_image_gradient;
    LineDetector detector(config, dir.path());
    for (const cv::Mat& photo : {image, flat}) {
      const DetectorFields f = detector_fields(photo, distance, line_level, c.threshold);
      EXPECT_EQ(detector.detect(photo),
                detect_segments(photo, 1.0, 0.6, 0.0, f.gradient_magnitude, f.level_line_angle,
                                c.nfa_on_image_gradient))
          << c.threshold << ", " << c.nfa_on_image_gradient;
    }
  }
}
