#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "board_locator/board_location_pipeline.h"
#include "board_locator/board_location_stages.h"
#include "board_locator/stage_observer.h"
#include "rendered_scene.h"
#include "transformation_fixture.h"
#include "vistrel/enhancement.h"
#include "vistrel/transformation.h"

namespace {

using Lines = std::vector<cv::Vec4f>;
using vistrel::BoardLocationStages;
using vistrel::LineGroups;

bool identical(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  if (a.empty()) return true;
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

void expect_identical(const Transformation::StructOutput& a,
                      const Transformation::StructOutput& b) {
  EXPECT_EQ(a.found, b.found);
  EXPECT_EQ(a.contour, b.contour);
  EXPECT_TRUE(identical(a.transformation_matrix, b.transformation_matrix));
  EXPECT_TRUE(identical(a.unwarped_image, b.unwarped_image));
  EXPECT_TRUE(identical(a.contour_image, b.contour_image));
}

using StageGrouping = WithTransformation<>;

}  // namespace

TEST_F(StageGrouping, SortsSegmentsAndKeepsTheDroppedOnes) {
  const cv::Size size(400, 300);  // centre (200, 150); central square 150 ... 249 x 100 ... 199
  const Lines segments = {
      {10, 20, 390, 30},     // above
      {10, 280, 390, 270},   // below
      {380, 10, 370, 290},   // right: steep, both ends right of 200
      {20, 290, 30, 10},     // left
      {10, 10, 50, 10},      // exactly 40 long: short
      {10, 10, 60, 10},      // exactly 50: short as well
      {100, 150, 300, 152},  // crosses the central square
      {10, 120, 120, 180},   // horizontal, ends on both sides of row 150, clear of the square
      {60, 60, 10, 10},      // 45 degrees drawn leftward: vertical, left of the centre
      {151, 99, 51, 149},    // drawn leftward, its left-to-right raster touches the square
      // One end on the centre's row or column: the comparisons are strict, so these
      // straddle (clear of the square).
      {10, 140, 120, 150},
      {10, 150, 120, 160},
      {10, 160, 120, 150},
      {200, 290, 190, 210},
      {190, 210, 200, 290},
      {210, 210, 200, 290},
      {200, 210, 210, 290},
      // Vertical, ends on both sides of column 200, stopping one row short of the square.
      {190, 30, 205, 99},
      // Into the square's first pixel: its raster touches the square at its last pixel only.
      {60, 55, 150, 100},
  };
  const LineGroups groups = BoardLocationStages::group(t(), segments, size, true);
  EXPECT_EQ(groups.above, Lines{segments[0]});
  EXPECT_EQ(groups.below, Lines{segments[1]});
  EXPECT_EQ(groups.right, Lines{segments[2]});
  EXPECT_EQ(groups.left, (Lines{segments[3], segments[8]}));
  EXPECT_EQ(groups.short_lines, (Lines{segments[4], segments[5]}));
  EXPECT_EQ(groups.central, (Lines{segments[6], segments[9], segments[18]}));
  // The horizontal ones first, then the vertical ones.
  EXPECT_EQ(groups.straddling,
            (Lines{segments[7], segments[10], segments[11], segments[12], segments[13],
                   segments[14], segments[15], segments[16], segments[17]}));
  // The search itself never needs the dropped ones.
  const LineGroups lean = BoardLocationStages::group(t(), segments, size, false);
  EXPECT_EQ(lean.left, groups.left);
  EXPECT_TRUE(lean.short_lines.empty() && lean.central.empty() && lean.straddling.empty());

  // One segment at a time, placed by the right coordinates: the slope by its own rise over
  // run, above and below by its ends' y, right and left by their x. In each, a coordinate of
  // the other kind lies on the wrong side of the centre, which must not matter.
  struct Single {
    cv::Vec4f segment;
    Lines LineGroups::*group;
  };
  const Single singles[] = {
      {{25, 20, 390, 30}, &LineGroups::above},  // rise 10 over 365; its end's y near 25
      {{390, 280, 140, 270}, &LineGroups::below},
      {{380, 10, 370, 190}, &LineGroups::right},
      {{20, 10, 30, 290}, &LineGroups::left},
      {{10, 20, 65, 20}, &LineGroups::above},  // 55 long: just over the 50 of a short one
  };
  for (const Single& c : singles) {
    SCOPED_TRACE(testing::PrintToString(c.segment));
    EXPECT_EQ(BoardLocationStages::group(t(), {c.segment}, size, true).*c.group, Lines{c.segment});
  }
  // A group is ranked longest first, whatever the order of detection; two copies of one
  // segment, NaN ends included, are both accounted for.
  const cv::Vec4f short_left(20, 100, 30, 200), long_left(20, 10, 30, 290);
  EXPECT_EQ(BoardLocationStages::group(t(), {short_left, long_left}, size, true).left,
            (Lines{long_left, short_left}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const cv::Vec4f odd(nan, 10, 30, 290);
  const LineGroups twice = BoardLocationStages::group(t(), {odd, odd}, size, true);
  EXPECT_EQ(twice.short_lines.size() + twice.central.size() + twice.straddling.size() +
                twice.above.size() + twice.below.size() + twice.right.size() + twice.left.size(),
            2u);
}

namespace {

// Keeps every product the observer is shown.
class Recorder final : public vistrel::StageObserver {
 public:
  void enhanced(const cv::Mat& image) override {
    calls.push_back("enhanced");
    enhanced_image = image;
  }
  void detected(const Lines& found) override {
    calls.push_back("detected");
    segments = found;
  }
  void grouped(const LineGroups& g) override {
    calls.push_back("grouped");
    groups = g;
  }
  void paired(const vistrel::RankedCandidates& h, const vistrel::RankedCandidates& v) override {
    calls.push_back("paired");
    horizontal = h;
    vertical = v;
  }
  void combined(const vistrel::RankedCandidates& q) override {
    calls.push_back("combined");
    quadrilaterals = q;
  }
  void chose(const vistrel::BoardChoice& c) override {
    calls.push_back("chose");
    choice = c;
  }
  void located(const Transformation::StructOutput& o) override {
    calls.push_back("located");
    output = o;
  }

  std::vector<std::string> calls;
  cv::Mat enhanced_image;
  Lines segments;
  LineGroups groups;
  vistrel::RankedCandidates horizontal, vertical, quadrilaterals;
  vistrel::BoardChoice choice;
  Transformation::StructOutput output;
};

// The committed default networks, read from the source tree.
const std::string kModels = VISTREL_TRAINED_MODELS_DIR;

struct SceneCase {
  const char* name;
  float rotation_deg;
  float perspective_x;
  testing_support::SceneBackground background;
};

class StageObserverOnScenes : public ::testing::TestWithParam<SceneCase> {
 protected:
  static void SetUpTestSuite() { locator_ = std::make_unique<Transformation>(kModels); }
  static void TearDownTestSuite() { locator_.reset(); }
  inline static std::unique_ptr<Transformation> locator_;
};

}  // namespace

TEST_P(StageObserverOnScenes, SeesWhatTheCallReturnsAndChangesNothing) {
  const SceneCase& c = GetParam();
  testing_support::SceneOptions options;
  options.rotation_deg = c.rotation_deg;
  options.perspective_x = c.perspective_x;
  options.background = c.background;
  const cv::Mat photo = testing_support::render_board_scene(options).photo;

  const Transformation::StructOutput plain = locator_->get_transformation_from_photo(photo);
  Recorder seen;
  const Transformation::StructOutput watched = vistrel::locate_board(*locator_, photo, &seen);
  expect_identical(watched, plain);

  EXPECT_EQ(seen.calls, (std::vector<std::string>{"enhanced", "detected", "grouped", "paired",
                                                  "combined", "chose", "located"}));
  expect_identical(seen.output, plain);
  // The enhanced image is the one the public pieces make of the photo.
  const cv::Mat contrast = P::increase_contrast(*locator_, photo, 1.0f, 0.0f);
  EXPECT_TRUE(identical(seen.enhanced_image, enhance_image(contrast, {25.0f})));

  // The chosen candidate is one of the ranked quadrilaterals, and its corners make the
  // returned outline and matrix.
  ASSERT_EQ(seen.choice.found(), plain.found);
  if (!plain.found) return;
  const std::vector<int>& order = seen.quadrilaterals.order;
  ASSERT_FALSE(order.empty());
  EXPECT_NE(std::find(order.begin(), order.end(), seen.choice.candidate), order.end());
  EXPECT_EQ(seen.choice.sides, std::get<0>(seen.quadrilaterals.candidates[seen.choice.candidate]));
  EXPECT_EQ(seen.choice.plausible, P::is_valid_quadrilateral(*locator_, seen.choice.sides));
  ASSERT_EQ(seen.choice.corners.size(), 4u);
  std::vector<cv::Point> contour;
  for (const size_t k : {0, 1, 2, 3, 0}) {
    contour.emplace_back(static_cast<int>(seen.choice.corners[k].x),
                         static_cast<int>(seen.choice.corners[k].y));
  }
  EXPECT_EQ(contour, plain.contour);
  const auto src_dst = P::create_src_and_dst(*locator_, seen.choice.corners);
  EXPECT_TRUE(identical(cv::getPerspectiveTransform(src_dst.first, src_dst.second, cv::DECOMP_LU),
                        plain.transformation_matrix));
  // The pairs the quadrilaterals were closed from are the best ones of each axis.
  EXPECT_EQ(
      seen.horizontal.ranked_lines(),
      P::choose_best_pair(*locator_, seen.horizontal.candidates, 8, P::pair_weights(*locator_)));
  EXPECT_EQ(seen.vertical.ranked_lines(), P::choose_best_pair(*locator_, seen.vertical.candidates,
                                                              8, P::pair_weights(*locator_)));
  EXPECT_EQ(seen.quadrilaterals.candidates.size(),
            seen.horizontal.order.size() * seen.vertical.order.size());
}

INSTANTIATE_TEST_SUITE_P(
    RenderedBoards, StageObserverOnScenes,
    ::testing::Values(
        SceneCase{"Level", 0.0f, 0.0f, testing_support::SceneBackground::kPlain},
        SceneCase{"TurnedInPerspective", 4.0f, 0.12f, testing_support::SceneBackground::kTextured},
        SceneCase{"Steep", -8.0f, -0.2f, testing_support::SceneBackground::kTextured}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

TEST(StageObserver, ANoBoardPhotoIsSeenAsNoChoice) {
  Transformation locator(kModels);
  const cv::Mat photo(240, 320, CV_8UC3, cv::Scalar(90, 100, 110));
  Recorder seen;
  const Transformation::StructOutput out = vistrel::locate_board(locator, photo, &seen);
  EXPECT_FALSE(out.found);
  EXPECT_FALSE(seen.choice.found());
  EXPECT_TRUE(seen.quadrilaterals.candidates.empty());
  EXPECT_EQ(seen.calls.back(), "located");
  expect_identical(out, locator.get_transformation_from_photo(photo));
}
