/*
 * Checks the geometry that turns the corners of a tilted board into an upright crop, and the
 * scaling of an outline about its centroid. The corners are first put in order as a source list
 * with a matching destination box; that pair then drives the warp of an image or of single points,
 * while the crop starts from the raw corners. Calls go through P with the fixture's object t_.
 * Expected values are worked out by hand, and axis-aligned boards serve where the warp should
 * change nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "transformation_fixture.h"

namespace {

using Points = std::vector<cv::Point2f>;

using Rectification = WithTransformation<::testing::Test>;

// The fixed seed gives the same pixels on each run. Noise is used because a shift of even one
// pixel shows up in a comparison, which a flat image would hide. The upper bound of fill is
// exclusive, so 8-bit channels take 0 to 255.
cv::Mat random_image(int rows, int cols, int type) {
  cv::Mat image(rows, cols, type);
  cv::RNG rng(7);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// Parameter records print as their case name.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  // GoogleTest accepts only letters, digits and underscores here, and the names must be unique
  // within a suite, so the name fields of the cases have no spaces.
  return info.param.name;
}

// The size check guards the indexing below. A failed ASSERT leaves only this helper; the calling
// test carries on.
void expect_points_near(const Points& actual, const Points& expected, float tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i].x, expected[i].x, tolerance) << "point " << i;
    EXPECT_NEAR(actual[i].y, expected[i].y, tolerance) << "point " << i;
  }
}

// Type and size come first because cv::norm throws on matrices that differ in either.
void expect_identity(const cv::Mat& m) {
  ASSERT_EQ(m.type(), CV_64F);
  ASSERT_EQ(m.size(), cv::Size(3, 3));
  EXPECT_LE(cv::norm(m, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-9);
}

}  // namespace

TEST_F(Rectification, SourceAndDestinationOfTiltedBoard) {
  // BL, TL, TR, BR as the pipeline passes them.
  const auto [src, dst] =
      P::create_src_and_dst(*t_, Points{{10, 200}, {20, 10}, {300, 30}, {280, 220}});
  // Sorting by x gives the left pair (10, 200), (20, 10) and the right pair (280, 220), (300, 30).
  // The left pair is then listed top first and the right pair bottom first, so the source runs
  // top-left, bottom-left, bottom-right, top-right.
  EXPECT_EQ(src, (Points{{20, 10}, {10, 200}, {280, 220}, {300, 30}}));
  // The box spans the smallest and largest coordinates, x 10 to 300 and y 10 to 220, with its
  // corners in the same order as the source so that they correspond by index.
  EXPECT_EQ(dst, (Points{{10, 10}, {10, 220}, {300, 220}, {300, 10}}));

  // Leaning the other way: the top-left corner is the leftmost and the bottom-right the
  // rightmost, and each sets its edge of the box.
  const auto [leaning_src, leaning_dst] =
      P::create_src_and_dst(*t_, Points{{20, 200}, {10, 10}, {280, 30}, {300, 220}});
  EXPECT_EQ(leaning_src, (Points{{10, 10}, {20, 200}, {300, 220}, {280, 30}}));
  EXPECT_EQ(leaning_dst, (Points{{10, 10}, {10, 220}, {300, 220}, {300, 10}}));
}

TEST_F(Rectification, EqualXKeepsTheGivenOrder) {
  // B and C share x = 5; which of them joins the left pair depends only on the input order.
  const cv::Point2f a(0, 0), b(5, 9), c(5, 1), d(9, 4);
  // With b ahead of c the left pair is a, b and the right pair c, d, listed bottom first as d (y
  // 4), c (y 1). With c ahead of b, the left pair is a, c and the right pair lists b (y 9) before
  // d.
  EXPECT_EQ(P::create_src_and_dst(*t_, Points{a, b, c, d}).first, (Points{a, b, d, c}));
  EXPECT_EQ(P::create_src_and_dst(*t_, Points{a, c, b, d}).first, (Points{a, c, b, d}));
}

TEST_F(Rectification, EqualYWithinAPairKeepsTheXOrder) {
  // The left pair (a, b) and the right pair (c, d) each share a y: each pair stays in the
  // order the x sort gave it, whatever order the corners came in.
  const cv::Point2f a(0, 5), b(1, 5), c(8, 2), d(9, 2);
  // The right pair is ordered by falling y, yet c stays before d on a tie. Sorting upwards and
  // then reversing the pair would give d, c and fail here.
  EXPECT_EQ(P::create_src_and_dst(*t_, Points{a, b, c, d}).first, (Points{a, b, c, d}));
  EXPECT_EQ(P::create_src_and_dst(*t_, Points{d, c, b, a}).first, (Points{a, b, c, d}));
}

TEST_F(Rectification, FewerThanFourCornersAreRejected) {
  Points corners;
  // The corner is added after the check, so n is the number of corners passed: 0, 1, 2 and 3.
  for (int n = 0; n < 4; ++n) {
    EXPECT_THROW(P::create_src_and_dst(*t_, corners), cv::Exception) << n << " corners";
    corners.emplace_back(static_cast<float>(n), static_cast<float>(n * n));
  }
}

// A fifth corner is not rejected while the corners are ordered. It stays in the source while the
// destination keeps its four box corners, and the unequal counts make the later warp throw.
TEST_F(Rectification, ExtraCornersStayInSourceAndFailTheTransform) {
  const Points corners{{10, 200}, {20, 10}, {300, 30}, {280, 220}, {150, 5}};
  const auto [src, dst] = P::create_src_and_dst(*t_, corners);
  EXPECT_EQ(src.size(), 5u);
  EXPECT_EQ(dst.size(), 4u);
  cv::Mat image = random_image(240, 320, CV_8UC3);
  EXPECT_THROW(P::unwarp(*t_, image, src, dst), cv::Exception);
  Points copy = corners;
  EXPECT_THROW(P::unwarp_and_crop(*t_, image, copy), cv::Exception);
}

TEST_F(Rectification, AxisAlignedRectangleIsTheIdentity) {
  const auto [src, dst] =
      P::create_src_and_dst(*t_, Points{{30, 200}, {30, 40}, {290, 40}, {290, 200}});
  // The corners already are the box, so source and destination coincide and the transform between
  // them is the identity.
  EXPECT_EQ(src, dst);

  cv::Mat image = random_image(240, 320, CV_8UC3);
  // A deep copy is needed: a plain cv::Mat copy would share its pixels with image, and a change
  // made in place would go unnoticed.
  const cv::Mat before = image.clone();
  const cv::Mat warped = P::unwarp(*t_, image, src, dst);
  EXPECT_EQ(cv::norm(warped, image, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0);

  // The last point lies outside the 320 x 240 image: points are mapped by the matrix alone and are
  // not clipped to a photo.
  const Points points{{0, 0}, {12.5f, 7.25f}, {319, 239}, {-40, 500}};
  const auto [mapped, matrix] = P::unwarp_points(*t_, points, src, dst);
  expect_identity(matrix);
  expect_points_near(mapped, points, 1e-3f);
}

TEST_F(Rectification, UnwarpMapsTheBoardOntoItsBoundingBox) {
  const Points corners{{40, 200}, {60, 30}, {280, 50}, {270, 210}};
  const auto [src, dst] = P::create_src_and_dst(*t_, corners);
  cv::Mat image = cv::Mat::zeros(240, 320, CV_8UC3);
  // The source order runs round the board, as fillConvexPoly needs, and the coordinates are whole
  // numbers, so converting them to integer points loses nothing.
  std::vector<cv::Point> polygon(src.begin(), src.end());
  cv::fillConvexPoly(image, polygon, cv::Scalar::all(255));

  const cv::Mat warped = P::unwarp(*t_, image, src, dst);
  ASSERT_EQ(warped.size(), image.size());
  ASSERT_EQ(warped.type(), image.type());
  // Bounding box (40, 30) ... (280, 210): filled inside, black outside.
  EXPECT_EQ(warped.at<cv::Vec3b>(35, 45), cv::Vec3b(255, 255, 255));
  // at() takes row, then column, so this is the point (275, 205). In the photo it lies just
  // outside the board, whose right side is near x = 270 at that height; it is white only because
  // the warp stretched the corner out to (280, 210).
  EXPECT_EQ(warped.at<cv::Vec3b>(205, 275), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(warped.at<cv::Vec3b>(120, 160), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(warped.at<cv::Vec3b>(20, 160), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(warped.at<cv::Vec3b>(120, 300), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(warped.at<cv::Vec3b>(225, 160), cv::Vec3b(0, 0, 0));
}

TEST_F(Rectification, UnwarpPointsMapsSourceOntoDestination) {
  const auto [src, dst] =
      P::create_src_and_dst(*t_, Points{{10, 200}, {20, 10}, {300, 30}, {280, 220}});
  const auto [mapped, matrix] = P::unwarp_points(*t_, src, src, dst);
  expect_points_near(mapped, dst, 1e-3f);
  // Same matrix as OpenCV builds for the correspondence.
  EXPECT_LE(cv::norm(matrix, cv::getPerspectiveTransform(src, dst), cv::NORM_INF), 1e-12);

  // An empty list of points gives an empty result and does not throw; the matrix is not looked at
  // here.
  const auto [none, unused] = P::unwarp_points(*t_, Points{}, src, dst);
  EXPECT_TRUE(none.empty());
}

namespace {

struct CropCase {
  std::string name;
  // GoogleTest finds this overload by argument-dependent lookup and prints the case name in place
  // of the raw bytes of the struct.
  friend void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }
  Points corners;     // BL, TL, TR, BR, always an axis-aligned rectangle
  cv::Rect expected;  // empty: no crop
  bool same_pixels;   // the warp is an exact identity, so the crop equals the photo
};

class UnwarpAndCrop : public WithTransformation<::testing::TestWithParam<CropCase>> {};

}  // namespace

TEST_P(UnwarpAndCrop, ClipsTheDestinationBoxToThePhoto) {
  const CropCase& c = GetParam();
  cv::Mat image = random_image(480, 640, CV_8UC3);
  Points corners = c.corners;
  const cv::Mat crop = P::unwarp_and_crop(*t_, image, corners);
  // The call must leave the caller's corners as they were.
  EXPECT_EQ(corners, c.corners);
  // A box that misses the photo gives an empty image and no exception, and there is nothing
  // further to compare.
  if (c.expected.empty()) {
    EXPECT_TRUE(crop.empty());
    return;
  }
  // For BeyondRightEdge the box covers x 600 to 700, of which columns 600 to 639 are in the photo:
  // 40 wide. Rows 100 to 400 inclusive make 301.
  ASSERT_EQ(crop.size(), c.expected.size());
  EXPECT_EQ(crop.type(), image.type());
  // A smaller crop is a view into a larger matrix, not a copy of its own. OpenCV does not mark a
  // view of the full size as a submatrix, so CoversThePhoto is left out.
  if (c.expected.size() != image.size()) {
    EXPECT_TRUE(crop.isSubmatrix());
  }
  if (c.same_pixels) {
    EXPECT_EQ(cv::norm(crop, image(c.expected), cv::NORM_INF), 0.0);
  }
}

// Expected rectangles: x from floor(min x) to floor(max x) inclusive (cv::boundingRect's
// rule), clipped to 640 x 480.
INSTANTIATE_TEST_SUITE_P(
    Rectification, UnwarpAndCrop,
    ::testing::Values(
        CropCase{
            "Inside", {{100, 300}, {100, 100}, {400, 100}, {400, 300}}, {100, 100, 301, 201}, true},
        CropCase{"FractionalCorners",
                 {{10.5f, 200.2f}, {10.5f, 20.7f}, {300.9f, 20.7f}, {300.9f, 200.2f}},
                 {10, 20, 291, 181},
                 false},
        CropCase{"BeyondRightEdge",
                 {{600, 400}, {600, 100}, {700, 100}, {700, 400}},
                 {600, 100, 40, 301},
                 true},
        CropCase{"BeyondTopLeft",
                 {{-50, 200}, {-50, -30}, {100, -30}, {100, 200}},
                 {0, 0, 101, 201},
                 true},
        // The box overlaps the photo by its last row or its first column only.
        CropCase{
            "OneRowInside", {{100, 0}, {100, -50}, {300, -50}, {300, 0}}, {100, 0, 201, 1}, true},
        CropCase{"OneColumnInside",
                 {{639, 300}, {639, 100}, {700, 100}, {700, 300}},
                 {639, 100, 1, 201},
                 true},
        CropCase{"WhollyRight", {{700, 400}, {700, 100}, {800, 100}, {800, 400}}, {}, true},
        CropCase{"WhollyAbove", {{100, -10}, {100, -90}, {300, -90}, {300, -10}}, {}, true},
        CropCase{
            "CoversThePhoto", {{-5, 500}, {-5, -5}, {700, -5}, {700, 500}}, {0, 0, 640, 480}, true},
        // Extents beyond the int range: cv::boundingRect would wrap here.
        CropCase{"FarLeft",
                 {{-3e9f, 400}, {-3e9f, 100}, {300, 100}, {300, 400}},
                 {0, 100, 301, 301},
                 false},
        CropCase{"FarBelow",
                 {{100, 3e9f}, {100, 100}, {300, 100}, {300, 3e9f}},
                 {100, 100, 201, 380},
                 false},
        CropCase{"FarOutsideEntirely",
                 {{-3e9f, 3e9f}, {-3e9f, 2e9f}, {-2e9f, 2e9f}, {-2e9f, 3e9f}},
                 {},
                 false}),
    case_name<CropCase>);

namespace {

// Each expected corner is centroid + factor * (corner - centroid), in the order of the outline.
// The square's centroid is (5, 5), so doubling moves (0, 0) to 5 + 2 * (0 - 5) = -5 on both axes.
// A factor of 0 puts each corner on the centroid itself, which is how the trapezoid case reveals
// it.
struct ScaleCase {
  std::string name;
  friend void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }
  Points outline;
  double factor;
  Points expected;
};

class ScaleContour : public WithTransformation<::testing::TestWithParam<ScaleCase>> {};

}  // namespace

// The direction of the outline makes no difference: SquareReversedHalved runs the other way round
// and still shrinks about (5, 5).
TEST_P(ScaleContour, ScalesAboutTheAreaCentroid) {
  const ScaleCase& c = GetParam();
  expect_points_near(P::scale_contour(*t_, c.outline, c.factor), c.expected, 1e-5f);
}

// The trapezoid's area centroid (8/3, 7/3) differs from the mean of its vertices (3, 2.25).
INSTANTIATE_TEST_SUITE_P(
    Rectification, ScaleContour,
    ::testing::Values(
        ScaleCase{"SquareDoubled",
                  {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
                  2.0,
                  {{-5, -5}, {15, -5}, {15, 15}, {-5, 15}}},
        ScaleCase{"SquareUnchanged",
                  {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
                  1.0,
                  {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        ScaleCase{"SquareReversedHalved",
                  {{0, 10}, {10, 10}, {10, 0}, {0, 0}},
                  0.5,
                  {{2.5f, 7.5f}, {7.5f, 7.5f}, {7.5f, 2.5f}, {2.5f, 2.5f}}},
        ScaleCase{
            "TrapezoidToCentroid",
            {{0, 0}, {6, 0}, {6, 3}, {0, 6}},
            0.0,
            {{8.f / 3, 7.f / 3}, {8.f / 3, 7.f / 3}, {8.f / 3, 7.f / 3}, {8.f / 3, 7.f / 3}}}),
    case_name<ScaleCase>);

// Points on one line enclose no area, and an area centroid divides by the area. The result keeps
// its number of points, but each coordinate is NaN or infinite, so a caller has to expect such
// values.
TEST_F(Rectification, ScaleContourOfZeroAreaIsNotFinite) {
  const Points line{{0, 0}, {5, 5}, {10, 10}};
  const Points scaled = P::scale_contour(*t_, line, 2.0);
  ASSERT_EQ(scaled.size(), line.size());
  for (const cv::Point2f& p : scaled) {
    EXPECT_FALSE(std::isfinite(p.x));
    EXPECT_FALSE(std::isfinite(p.y));
  }
}
