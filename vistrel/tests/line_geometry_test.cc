/*
 * Checks the segment helpers on small hand-worked cases, a segment being a cv::Vec4f of x1, y1,
 * x2, y2. Lengths come first, then unsigned and signed angles, lengthening and crossing points,
 * with ties and degenerate input among them. Calls through P also take the fixture's
 * transformation, while the free functions need only the segments.
 */
#include "vistrel/line_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "transformation_fixture.h"

namespace {

using LineGeometry = WithTransformation<>;

}  // namespace

TEST_F(LineGeometry, Lengths) {
  EXPECT_EQ(P::length(*t_, cv::Vec4f(0, 0, 3, 4)), 5.0f);
  EXPECT_EQ(line_length(cv::Vec4f(0, 0, 3, 4)), 5.0f);
  // Both segments measure 5, so neither order may answer true; a comparator that did so on ties
  // would break std::sort's strict weak ordering.
  EXPECT_FALSE(longer_line_first(cv::Vec4f(0, 0, 3, 4), cv::Vec4f(1, 1, 4, 5)));
  EXPECT_FALSE(longer_line_first(cv::Vec4f(1, 1, 4, 5), cv::Vec4f(0, 0, 3, 4)));
  EXPECT_TRUE(longer_line_first(cv::Vec4f(0, 0, 3, 5), cv::Vec4f(0, 0, 3, 4)));
}

TEST_F(LineGeometry, UnsignedAngles) {
  const cv::Vec4f x_axis(0, 0, 10, 0);
  // The second segment points along -x, 180 degrees away, yet counts as parallel.
  EXPECT_FLOAT_EQ(P::angle_between(*t_, x_axis, cv::Vec4f(10, 5, 0, 5)), 0.0f);
  EXPECT_FLOAT_EQ(P::angle_between(*t_, x_axis, cv::Vec4f(0, 0, 0, 10)), 90.0f);
  EXPECT_TRUE(std::isnan(P::angle_between(*t_, x_axis, cv::Vec4f(3, 3, 3, 3))));
  // A steep segment against itself: its normalised dot product rounds to just above 1 in
  // float, and the angle must still be 0, not acos of it.
  const cv::Vec4f steep(0, 0, 1, -296);
  EXPECT_EQ(P::angle_between(*t_, steep, steep), 0.0f);
}

TEST_F(LineGeometry, SignedAnglesFoldButKeepNinety) {
  const cv::Vec4f x_axis(0, 0, 10, 0);
  EXPECT_FLOAT_EQ(P::angle_between_2(*t_, x_axis, cv::Vec4f(0, 0, 10, 10)), 45.0f);
  EXPECT_FLOAT_EQ(P::angle_between_2(*t_, x_axis, cv::Vec4f(10, 10, 0, 0)), 45.0f);
  EXPECT_FLOAT_EQ(P::angle_between_2(*t_, x_axis, cv::Vec4f(0, 0, 10, -10)), -45.0f);
  const cv::Vec4f reference(0, 0, 1000, 0);
  // The angle runs from the first segment to the second: 0 - (-90) = 90 here, 0 - 90 = -90 below.
  EXPECT_EQ(P::angle_between_2(*t_, cv::Vec4f(0, 10, 0, 0), reference), 90.0f);
  EXPECT_EQ(P::angle_between_2(*t_, cv::Vec4f(0, 0, 0, 10), reference), -90.0f);
}

TEST_F(LineGeometry, ExtendAlongOwnDirection) {
  const cv::Vec4f e = extend_line(cv::Vec4f(0, 0, 10, 0), 5);
  EXPECT_EQ(e, cv::Vec4f(-5, 0, 15, 0));
  const cv::Vec4f v = extend_line(cv::Vec4f(0, 0, 0, -10), 5);
  EXPECT_NEAR(v[0], 0, 1e-5);
  EXPECT_NEAR(v[1], 5, 1e-5);
  EXPECT_NEAR(v[2], 0, 1e-5);
  EXPECT_NEAR(v[3], -15, 1e-5);
  // A zero-length segment is stretched along +x.
  EXPECT_EQ(extend_line(cv::Vec4f(2, 2, 2, 2), 1), cv::Vec4f(1, 2, 3, 2));
}

TEST_F(LineGeometry, Intersections) {
  cv::Point2f p(-1, -1);
  EXPECT_TRUE(intersect_lines(cv::Vec4f(0, 0, 10, 0), cv::Vec4f(5, -5, 5, 5), p));
  EXPECT_EQ(p, cv::Point2f(5, 0));
  // Parallel lines must leave the output point untouched, hence the recognisable start value.
  cv::Point2f q(7, 8);
  EXPECT_FALSE(intersect_lines(cv::Vec4f(0, 0, 10, 0), cv::Vec4f(0, 1, 10, 1), q));
  EXPECT_EQ(q, cv::Point2f(7, 8));
}
