#include "lsd/nfa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "lsd_test_support.h"

using lsd_testing::lsd_error;
using lsd_testing::use_threadsafe_death_tests;

namespace {

// -log10 P[B(n, p) >= k], summed exactly in long double.
double exact_log_tail(int n, int k, double p) {
  long double tail = 0.0L;
  for (int i = k; i <= n; ++i) {
    const long double log_term = std::lgamma(n + 1.0L) - std::lgamma(i + 1.0L) -
                                 std::lgamma(n - i + 1.0L) + i * std::log((long double)p) +
                                 (n - i) * std::log1p(-(long double)p);
    tail += std::exp(log_term);
  }
  return static_cast<double>(-std::log10(tail));
}

std::vector<std::pair<int, int>> visited(const RegionRect& rec) {
  std::vector<std::pair<int, int>> pixels;
  RectIterator* it = ri_ini(&rec);
  for (; !ri_end(it); ri_inc(it)) pixels.emplace_back(it->x, it->y);
  free(it);
  return pixels;
}

RegionRect rect(double x1, double y1, double x2, double y2, double width, double theta) {
  return RegionRect{x1,    y1,         x2,         y2,       width, (x1 + x2) / 2, (y1 + y2) / 2,
                    theta, cos(theta), sin(theta), M_PI / 8, 0.125};
}

}  // namespace

TEST(Nfa, ClosedFormCases) {
  EXPECT_EQ(nfa(0, 0, 0.125, 3.5), -3.5);
  EXPECT_EQ(nfa(10, 0, 0.125, 3.5), -3.5);
  EXPECT_NEAR(nfa(5, 5, 0.125, 0.0), -5 * log10(0.125), 1e-12);
  EXPECT_NEAR(nfa(5, 5, 0.125, 0.0), 4.515, 0.001);
  EXPECT_NEAR(nfa(5, 5, 0.125, 2.0), -5 * log10(0.125) - 2.0, 1e-12);
  // A single pixel, aligned: the tail is p itself.
  EXPECT_NEAR(nfa(1, 1, 0.125, 0.0), -log10(0.125), 1e-12);
}

TEST(Nfa, TailNearTheExpectedCount) {
  // k = 2 against n p = 2.5: the tail probability is about 0.73.
  EXPECT_NEAR(nfa(20, 2, 0.125, 0.0), exact_log_tail(20, 2, 0.125), 1e-6);
  EXPECT_NEAR(nfa(20, 2, 0.125, 0.0), 0.13, 0.01);
}

TEST(Nfa, EarlyStopStaysWithinTenPercentAboveTheExactTail) {
  const double exact = exact_log_tail(20, 10, 0.125);
  const double value = nfa(20, 10, 0.125, 0.0);
  EXPECT_GT(value, exact);
  EXPECT_LT(value - exact, 0.01);
  // Both log-gamma approximations are in use here (arguments 21 and 11).
  EXPECT_NEAR(nfa(20, 10, 0.125, 1.5), value - 1.5, 1e-12);
}

TEST(Nfa, EarlyStopHoldsTheTailToTenPercentNearTheAcceptanceThreshold) {
  // Here the terms shrink slowly: stopping once the bound on the rest falls under the whole
  // tail, instead of a tenth of it, overstates the tail by more than 40 %.
  const double exact = exact_log_tail(68, 34, 0.25) - 5.0;
  EXPECT_NEAR(nfa(68, 34, 0.25, 5.0), exact, 0.1 * exact);
}

TEST(Nfa, LargeCountsMatchTheExactTail) {
  // Crosses the reciprocal cache bound of 100000.
  const double value = nfa(200000, 30000, 0.125, 0.0);
  EXPECT_NEAR(value, exact_log_tail(200000, 30000, 0.125), 0.1 * value);
  // An underflowing first term: k above n p keeps the first term, below it the tail is 1.
  EXPECT_NEAR(nfa(100000, 99000, 0.125, 1.0), -1.0 + exact_log_tail(100000, 99000, 0.125),
              1e-3 * exact_log_tail(100000, 99000, 0.125));
  EXPECT_EQ(nfa(100000, 10, 0.125, 1.0), -1.0);
}

TEST(LogGamma, ApproximationsAgreeWithLgamma) {
  for (double x : {0.5, 1.0, 3.0, 10.0, 15.0, 15.5, 100.0, 1e6}) {
    EXPECT_NEAR(log_gamma_approx(x), std::lgamma(x), 1e-8 * std::max(1.0, std::fabs(lgamma(x))))
        << x;
  }
}

TEST(NfaDeathTest, WrongArgumentsEndTheProcess) {
  use_threadsafe_death_tests();
  const std::string message = lsd_error("nfa: wrong n, k or p values.");
  EXPECT_EXIT(nfa(10, 11, 0.125, 0.0), testing::ExitedWithCode(1), message);
  EXPECT_EXIT(nfa(10, 5, 0.0, 0.0), testing::ExitedWithCode(1), message);
  EXPECT_EXIT(nfa(10, 5, 1.0, 0.0), testing::ExitedWithCode(1), message);
  EXPECT_EXIT(nfa(-1, 0, 0.5, 0.0), testing::ExitedWithCode(1), message);
}

TEST(RectIterator, HorizontalRectangleColumnByColumn) {
  // Corners (1, 2.5), (5, 2.5), (5, -0.5), (1, -0.5).
  const RegionRect rec = rect(1, 1, 5, 1, 3, 0.0);
  std::vector<std::pair<int, int>> expected;
  for (int x = 1; x <= 5; ++x) {
    for (int y = 0; y <= 2; ++y) expected.emplace_back(x, y);
  }
  EXPECT_EQ(visited(rec), expected);
}

TEST(RectIterator, VerticalRectangleTakesRotationOffsetOne) {
  RegionRect rec = rect(3, 0, 3, 4, 2, M_PI / 2);
  rec.dx = 0.0;  // exactly, unlike cos(pi/2)
  rec.dy = 1.0;
  RectIterator* it = ri_ini(&rec);
  const double corners[4][2] = {{2, 4}, {4, 4}, {4, 0}, {2, 0}};
  for (int m = 0; m < 4; ++m) {
    EXPECT_NEAR(it->corner_x[m], corners[m][0], 1e-12) << m;
    EXPECT_NEAR(it->corner_y[m], corners[m][1], 1e-12) << m;
  }
  free(it);
  std::vector<std::pair<int, int>> expected;
  for (int x = 2; x <= 4; ++x) {
    for (int y = 0; y <= 4; ++y) expected.emplace_back(x, y);
  }
  EXPECT_EQ(visited(rec), expected);
}

TEST(RectIterator, SameCornersAndPixelsWhicheverWayTheSegmentRuns) {
  // One rectangle per rotation offset, each against its segment run the other way: the
  // corners still start at the leftmost one, so the walk and its order are the same. Two of
  // the reversed segments lie exactly along an axis, where the choice of offset falls on a tie.
  struct Case {
    const char* name;
    double x1, y1, x2, y2, dx, dy;
  };
  const Case cases[] = {
      {"horizontal", 1, 1, 5, 1, 1.0, 0.0},
      {"vertical", 3, 0, 3, 4, 0.0, 1.0},
      {"diagonal", 1, 1, 5, 4, 0.8, 0.6},
      {"anti-diagonal", 1, 4, 5, 1, 0.8, -0.6},
  };
  for (const Case& c : cases) {
    RegionRect forward = rect(c.x1, c.y1, c.x2, c.y2, 3, atan2(c.dy, c.dx));
    forward.dx = c.dx;
    forward.dy = c.dy;
    RegionRect backward = rect(c.x2, c.y2, c.x1, c.y1, 3, atan2(-c.dy, -c.dx));
    backward.dx = -c.dx;
    backward.dy = -c.dy;
    RectIterator* a = ri_ini(&forward);
    RectIterator* b = ri_ini(&backward);
    for (int m = 0; m < 4; ++m) {
      EXPECT_EQ(a->corner_x[m], b->corner_x[m]) << c.name << " corner " << m;
      EXPECT_EQ(a->corner_y[m], b->corner_y[m]) << c.name << " corner " << m;
    }
    EXPECT_LE(a->corner_x[0], a->corner_x[1]) << c.name;
    EXPECT_LE(a->corner_x[0], a->corner_x[3]) << c.name;
    free(a);
    free(b);
    const std::vector<std::pair<int, int>> pixels = visited(forward);
    EXPECT_FALSE(pixels.empty()) << c.name;
    EXPECT_EQ(visited(backward), pixels) << c.name;
  }
}

TEST(RectIteratorDeathTest, UnusableArgumentsEndTheProcess) {
  use_threadsafe_death_tests();
  const struct {
    void (*call)();
    const char* message;
  } cases[] = {
      {[] { ri_ini(nullptr); }, "ri_ini: invalid rectangle."},
      // Corners that no 32-bit pixel coordinate can hold.
      {[] {
         const RegionRect rec = rect(0, 0, std::numeric_limits<double>::infinity(), 0, 1, 0.0);
         ri_ini(&rec);
       },
       "ri_ini: invalid rectangle."},
      {[] {
         const RegionRect rec = rect(0, 0, 1e12, 0, 1, 0.0);
         ri_ini(&rec);
       },
       "ri_ini: invalid rectangle."},
      {[] { ri_inc(nullptr); }, "ri_inc: nullptr iterator."},
      {[] { ri_end(nullptr); }, "ri_end: nullptr iterator."},
      {[] { rect_nfa(nullptr, new_image_double(2, 2), 0.0); }, "rect_nfa: invalid rectangle."},
      {[] {
         const RegionRect rec = rect(0, 0, 1, 0, 1, 0.0);
         rect_nfa(&rec, nullptr, 0.0);
       },
       "rect_nfa: invalid 'angles'."},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(c.call(), testing::ExitedWithCode(1), lsd_error(c.message)) << c.message;
  }
}

TEST(InterLowHi, VerticalSidesAndInterpolation) {
  EXPECT_EQ(inter_low(4, 4, 4, 4, 0), 0.0);
  EXPECT_EQ(inter_hi(4, 4, 4, 4, 0), 4.0);
  EXPECT_EQ(inter_low(4, 4, 0, 4, 4), 0.0);
  EXPECT_EQ(inter_hi(4, 4, 0, 4, 4), 4.0);
  EXPECT_DOUBLE_EQ(inter_low(2, 0, 0, 4, 2), 1.0);
  EXPECT_DOUBLE_EQ(inter_hi(3, 0, 0, 4, 2), 1.5);
  EXPECT_EQ(inter_hi(2, 2, 7, 2, 7), 7.0);  // a side reduced to one point
}

TEST(InterLowDeathTest, OutsideTheSideEndsTheProcess) {
  use_threadsafe_death_tests();
  EXPECT_EXIT(inter_low(5, 0, 0, 4, 2), testing::ExitedWithCode(1),
              lsd_error("inter_low: unsuitable input, 'x1>x2' or 'x<x1' or 'x>x2'."));
  EXPECT_EXIT(inter_hi(1, 2, 0, 0, 2), testing::ExitedWithCode(1),
              lsd_error("inter_hi: unsuitable input, 'x1>x2' or 'x<x1' or 'x>x2'."));
}

TEST(RectNfa, CountsOnlyPixelsInsideTheImage) {
  // 5 x 5 angles along the rectangle, one of them undefined. Each rectangle is one pixel
  // wide and six long, and runs out of the image across one border: three of its pixels are
  // inside, two of them aligned.
  const struct {
    const char* border;
    double x1, y1, x2, y2;
    int undefined_x, undefined_y;
  } cases[] = {
      {"left", -3, 1, 2, 1, 2, 1},
      {"right", 2, 1, 7, 1, 2, 1},
      {"top", 1, -3, 1, 2, 1, 2},
      {"bottom", 1, 2, 1, 7, 1, 2},
  };
  for (const auto& c : cases) {
    const bool vertical = c.x1 == c.x2;
    RegionRect rec = rect(c.x1, c.y1, c.x2, c.y2, 1, vertical ? M_PI / 2 : 0.0);
    // Exact axis directions: cos(pi / 2) is not quite 0.
    rec.dx = vertical ? 0.0 : 1.0;
    rec.dy = vertical ? 1.0 : 0.0;
    ImageDouble* angles = new_image_double(5, 5);
    for (int i = 0; i < 25; ++i) angles->data[i] = rec.theta;
    angles->data[c.undefined_x + 5 * c.undefined_y] = -1024.0;
    EXPECT_DOUBLE_EQ(rect_nfa(&rec, angles, 1.0), nfa(3, 2, 0.125, 1.0)) << c.border;
    free_image_double(angles);
  }
}
