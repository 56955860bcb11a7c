#include "quad_metrics.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using vistrel_tools::Quad;

Quad square(float x, float y, float side) {
  return {cv::Point2f(x, y), cv::Point2f(x + side, y), cv::Point2f(x + side, y + side),
          cv::Point2f(x, y + side)};
}

struct IouCase {
  const char* name;
  Quad a, b;
  double iou;  // hand-computed from the areas
  double tolerance;
};

// Readable test listings: the case's name rather than its bytes.
void PrintTo(const IouCase& c, std::ostream* os) { *os << c.name; }

class QuadIou : public ::testing::TestWithParam<IouCase> {};

TEST_P(QuadIou, MatchesAreas) {
  const IouCase& c = GetParam();
  EXPECT_NEAR(vistrel_tools::quad_iou(c.a, c.b, cv::Size(100, 100)), c.iou, c.tolerance);
  EXPECT_NEAR(vistrel_tools::quad_iou(c.b, c.a, cv::Size(100, 100)), c.iou, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuadIou,
    ::testing::Values(IouCase{"Identical", square(10, 10, 40), square(10, 10, 40), 1.0, 1e-6},
                      // Overlap 20 x 40 of a union of 2 * 1600 - 800.
                      IouCase{"HalfShifted", square(10, 10, 40), square(30, 10, 40), 1.0 / 3, 1e-6},
                      IouCase{"Contained", square(10, 10, 20), square(0, 0, 40), 0.25, 1e-6},
                      IouCase{"Disjoint", square(0, 0, 10), square(50, 50, 10), 0.0, 1e-9},
                      // A bow-tie (TR and BR swapped) covers two triangles of 400 each inside
                      // the 1600 square: rasterised, so only close.
                      IouCase{"SelfIntersecting",
                              Quad{cv::Point2f(10, 10), cv::Point2f(50, 50), cv::Point2f(50, 10),
                                   cv::Point2f(10, 50)},
                              square(10, 10, 40), 0.5, 0.03},
                      // A dart (notch at (80, 120)) of area 9600 inside a square of 25600:
                      // concave, so rasterised too, and with no symmetry to hide a misplaced
                      // vertex. Large, so that the boundary pixels count little.
                      IouCase{"Concave",
                              Quad{cv::Point2f(40, 40), cv::Point2f(200, 120), cv::Point2f(40, 200),
                                   cv::Point2f(80, 120)},
                              square(40, 40, 160), 9600.0 / 25600.0, 0.015},
                      // A dart of the same area reaching above the photo, its tip raised so
                      // that its upper and lower halves differ: the canvas starts at a
                      // negative row and must reach the bottom.
                      IouCase{"ConcaveAboveThePhoto",
                              Quad{cv::Point2f(40, -40), cv::Point2f(200, -20),
                                   cv::Point2f(40, 120), cv::Point2f(80, 40)},
                              square(40, -40, 160), 9600.0 / 25600.0, 0.015},
                      // The same dart transposed, left of the photo: the canvas starts at a
                      // negative column and must reach the right end.
                      IouCase{"ConcaveLeftOfThePhoto",
                              Quad{cv::Point2f(-40, 40), cv::Point2f(-20, 200),
                                   cv::Point2f(120, 40), cv::Point2f(40, 80)},
                              square(-40, 40, 160), 9600.0 / 25600.0, 0.015},
                      // Far outside the photo: clipped to the canvas, never a huge mask.
                      IouCase{"WildOutline",
                              Quad{cv::Point2f(-1e6f, -1e6f), cv::Point2f(1e6f, -1e6f),
                                   cv::Point2f(-1e6f, 1e6f), cv::Point2f(1e6f, 1e6f)},
                              square(10, 10, 40), 0.0, 0.05}),
    [](const ::testing::TestParamInfo<IouCase>& info) { return info.param.name; });

// The locator saturates the far corners of nearly parallel sides to the int range; such an
// outline is measured as one whose corners lie anywhere past the canvas, here a million
// pixels out.
TEST(QuadIouFarCorners, SaturatedCornersCountAsCornersPastTheCanvas) {
  const float lowest = static_cast<float>(std::numeric_limits<int>::min());
  const float highest = static_cast<float>(std::numeric_limits<int>::max());
  const Quad saturated{cv::Point2f(10, 10), cv::Point2f(50, 10), cv::Point2f(lowest, 50),
                       cv::Point2f(highest, 40)};
  const Quad million{cv::Point2f(10, 10), cv::Point2f(50, 10), cv::Point2f(-1e6f, 50),
                     cv::Point2f(1e6f, 40)};
  const double iou = vistrel_tools::quad_iou(saturated, square(10, 10, 40), cv::Size(100, 100));
  EXPECT_GT(iou, 0.0);
  EXPECT_EQ(iou, vistrel_tools::quad_iou(million, square(10, 10, 40), cv::Size(100, 100)));
}

TEST(LargestCornerError, IsTheWorstCornerOverTheMeanDiagonal) {
  // A rhombus away from the origin, with diagonals of 70 and 30 (mean 50): either diagonal
  // alone, or corners summed instead of subtracted, gives another figure. One corner off by
  // (3, 4) is 5 away.
  const Quad truth = {cv::Point2f(10, 40), cv::Point2f(45, 25), cv::Point2f(80, 40),
                      cv::Point2f(45, 55)};
  Quad found = truth;
  found[2] += cv::Point2f(3, 4);
  found[0] += cv::Point2f(1, 0);
  EXPECT_NEAR(vistrel_tools::largest_corner_error(found, truth), 0.1, 1e-9);
  found[0] = truth[0] + cv::Point2f(6, 8);  // now the first corner is the worst
  EXPECT_NEAR(vistrel_tools::largest_corner_error(found, truth), 0.2, 1e-9);
  EXPECT_EQ(vistrel_tools::largest_corner_error(truth, Quad{}),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(vistrel_tools::largest_corner_error(Quad{}, Quad{}),
            std::numeric_limits<double>::infinity());  // not 0 / 0
}

}  // namespace
