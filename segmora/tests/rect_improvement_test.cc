#include "lsd/rect_improvement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "lsd_test_support.h"

namespace {

// Records every candidate it is asked to evaluate and scores it with `score`.
struct Recorder {
  std::function<double(const RegionRect&)> score;
  std::vector<RegionRect> trials;
};

double record(const RegionRect* rec, void* context) {
  Recorder* r = static_cast<Recorder*>(context);
  r->trials.push_back(*rec);
  return r->score(*rec);
}

RegionRect horizontal(double width) {
  // From (0, 5) to (10, 5), dx = 1, dy = 0.
  return RegionRect{0, 5, 10, 5, width, 5, 5, 0.0, 1.0, 0.0, M_PI / 8, 0.125};
}

}  // namespace

TEST(ImproveRect, MeaningfulRectangleComesBackUnchanged) {
  Recorder r{[](const RegionRect&) { return 3.0; }, {}};
  RegionRect rec = horizontal(3.0);
  EXPECT_EQ(improve_rect_with(&rec, record, &r, 0.0), 3.0);
  EXPECT_EQ(r.trials.size(), 1u);
  EXPECT_EQ(rec.width, 3.0);
  EXPECT_EQ(rec.p, 0.125);
}

TEST(ImproveRect, FullTrialSequenceFromWidthThree) {
  // Every trial scores like the start, so none is taken and all 26 evaluations run.
  Recorder r{[](const RegionRect&) { return -1.0; }, {}};
  RegionRect rec = horizontal(3.0);
  EXPECT_EQ(improve_rect_with(&rec, record, &r, 0.0), -1.0);
  ASSERT_EQ(r.trials.size(), 26u);
  EXPECT_EQ(rec.p, 0.125);
  EXPECT_EQ(rec.width, 3.0);
  EXPECT_EQ(rec.y1, 5.0);

  for (int step : {0, 4}) {
    const int first = step == 0 ? 1 : 21;
    double p = 0.125;
    for (int i = 0; i < 5; ++i) {
      p *= 0.5;
      const RegionRect& t = r.trials[first + i];
      EXPECT_EQ(t.p, p) << "precision trial " << first + i;
      EXPECT_EQ(t.prec, p * M_PI);
      EXPECT_EQ(t.width, 3.0);
    }
  }
  const double widths[5] = {2.5, 2.0, 1.5, 1.0, 0.5};
  for (int i = 0; i < 5; ++i) {
    const RegionRect& narrow = r.trials[6 + i];
    EXPECT_EQ(narrow.width, widths[i]);
    EXPECT_EQ(narrow.p, 0.125);
    EXPECT_EQ(narrow.y1, 5.0);
    // One side stays at y = 6.5 while the other comes in from 3.5; then the reverse.
    const RegionRect& first_side = r.trials[11 + i];
    EXPECT_EQ(first_side.width, widths[i]);
    EXPECT_EQ(first_side.y1, 5.0 + 0.25 * (i + 1));
    EXPECT_EQ(first_side.y2, first_side.y1);
    EXPECT_EQ(first_side.x1, 0.0);
    EXPECT_EQ(first_side.y1 + first_side.width / 2, 6.5);
    const RegionRect& other_side = r.trials[16 + i];
    EXPECT_EQ(other_side.width, widths[i]);
    EXPECT_EQ(other_side.y1, 5.0 - 0.25 * (i + 1));
    EXPECT_EQ(other_side.y1 - other_side.width / 2, 3.5);
  }
}

TEST(ImproveRect, WidthOneAllowsOneNarrowingPerStep) {
  Recorder r{[](const RegionRect&) { return -1.0; }, {}};
  RegionRect rec = horizontal(1.0);
  improve_rect_with(&rec, record, &r, 0.0);
  // 1 + 5 precision + 1 narrower + 1 per side + 5 precision.
  ASSERT_EQ(r.trials.size(), 14u);
  for (int i : {6, 7, 8}) EXPECT_EQ(r.trials[i].width, 0.5) << i;
  EXPECT_EQ(r.trials[7].y1, 5.25);
  EXPECT_EQ(r.trials[8].y1, 4.75);
}

TEST(ImproveRect, AcceptedVariantReplacesTheRectangle) {
  // p = 1/32 scores 5: it is taken and stops the search after the precision step.
  Recorder r{[](const RegionRect& t) { return t.p == 1.0 / 32 ? 5.0 : -1.0; }, {}};
  RegionRect rec = horizontal(3.0);
  EXPECT_EQ(improve_rect_with(&rec, record, &r, 0.0), 5.0);
  EXPECT_EQ(r.trials.size(), 6u);
  EXPECT_EQ(rec.p, 1.0 / 32);
  EXPECT_EQ(rec.prec, M_PI / 32);
}

TEST(ImproveRect, LastStepStartsFromTheBestPrecision) {
  // p = 1/16 is better but not meaningful: the final precision step halves from it.
  Recorder r{[](const RegionRect& t) { return t.p == 1.0 / 16 ? -0.5 : -1.0; }, {}};
  RegionRect rec = horizontal(1.0);
  EXPECT_EQ(improve_rect_with(&rec, record, &r, 0.0), -0.5);
  ASSERT_EQ(r.trials.size(), 14u);
  // The narrowing steps start from the accepted rectangle too.
  EXPECT_EQ(r.trials[6].p, 1.0 / 16);
  double p = 1.0 / 16;
  for (int i = 9; i < 14; ++i) {
    p *= 0.5;
    EXPECT_EQ(r.trials[i].p, p) << i;
  }
  EXPECT_EQ(rec.p, 1.0 / 16);
}

TEST(ImproveRect, UsesRectNfaOnTheGivenAngles) {
  // A 1-pixel-wide aligned line in a 20 x 11 angle image of otherwise far-off angles.
  ImageDouble* angles = new_image_double(20, 11);
  for (int i = 0; i < 220; ++i) angles->data[i] = 1.5;
  for (int x = 0; x < 20; ++x) angles->data[x + 5 * 20] = 0.0;
  RegionRect rec = RegionRect{0, 5, 19, 5, 3.0, 9.5, 5, 0.0, 1.0, 0.0, M_PI / 8, 0.125};
  const double score = improve_rect(&rec, angles, 5.0, 0.0);
  // 20 aligned of 60 pixels: -log10 of the tail is 4.62 at p = 1/8, below log_tests 5.
  // Every halving keeps the 20 aligned pixels and is better, so all five are taken within
  // the step: 32.61 at p = 1/256 (exact binomial tails).
  EXPECT_NEAR(score, 32.61 - 5.0, 0.1);
  EXPECT_EQ(rec.p, 1.0 / 256);
  EXPECT_EQ(rec.prec, M_PI / 256);
  EXPECT_EQ(rec.width, 3.0);
  free_image_double(angles);
}

TEST(RectCopyDeathTest, MissingRectangleEndsTheProcess) {
  lsd_testing::use_threadsafe_death_tests();
  EXPECT_EXIT(
      {
        RegionRect out;
        rect_copy(nullptr, &out);
      },
      testing::ExitedWithCode(1), lsd_testing::lsd_error("rect_copy: invalid 'in' or 'out'."));
}
